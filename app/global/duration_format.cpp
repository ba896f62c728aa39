/*
 * Splits seconds into hour, minute and second pieces and drops the zero ones. For example, 3725
 * gives 1h (3725/3600), 2min (125/60) and 5sec, so "1h 2min 5sec"; 7200 gives "2h".
 */
#include "app/global/duration_format.h"

#include <QStringList>

QString formatDurationFromSeconds(qint64 seconds) {
    if (seconds <= 0) return QStringLiteral("0sec");
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 secs = seconds % 60;
    QStringList pieces;
    if (hours > 0) pieces << QStringLiteral("%1h").arg(hours);
    if (minutes > 0) pieces << QStringLiteral("%1min").arg(minutes);
    if (secs > 0 || pieces.isEmpty()) pieces << QStringLiteral("%1sec").arg(secs);
    return pieces.join(u' ');
}
