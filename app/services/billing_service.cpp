/*
 * Derives BillingData's quota figures and display text from its fields, and gives BillingService a
 * fetchBillingData that sends no request and answers only cached data. remainingSeconds adds the
 * monthly allowance left, clamped between 0 and the limit, to the hour pack. canTranscribe and the
 * display strings build on it or on the raw fields.
 */
#include "app/services/billing_service.h"

#include <algorithm>
#include <cmath>

qint64 BillingData::remainingSeconds() const {
    const qint64 allowanceLeft = std::clamp<qint64>(maxAllowedSeconds - currentMonthUsageSeconds, 0,
                                                    std::max<qint64>(maxAllowedSeconds, 0));
    return allowanceLeft + hourPackRemainingSeconds;
}

bool BillingData::canTranscribe() const {
    return !(maxAllowedSeconds > 0 && remainingSeconds() <= 0);
}

double BillingData::usagePercent() const {
    if (maxAllowedSeconds <= 0) return 0.0;
    return std::clamp(double(currentMonthUsageSeconds) / double(maxAllowedSeconds), 0.0, 1.0);
}

bool BillingData::isMetered() const {
    return billingMode == QStringLiteral("metered");
}

QString BillingData::remainingFormatted() const {
    return _formatSeconds(remainingSeconds());
}
QString BillingData::usedFormatted() const {
    return _formatSeconds(currentMonthUsageSeconds);
}
QString BillingData::maxFormatted() const {
    return _formatSeconds(maxAllowedSeconds);
}

QString BillingData::usageDisplay() const {
    if (!isMetered()) return QStringLiteral("%1 remaining").arg(remainingFormatted());
    if (maxAllowedSeconds <= 0) return QStringLiteral("%1 used").arg(usedFormatted());
    return QStringLiteral("%1 / %2 used").arg(usedFormatted(), maxFormatted());
}

QString BillingData::_formatSeconds(qint64 seconds) {
    if (seconds < 3600) return QStringLiteral("%1 min").arg(qint64(std::round(double(seconds) / 60.0)));
    // From an hour on, arg with field width 0, format 'f' and precision 1 gives one decimal: 5400
    // s shows "1.5 hrs".
    return QStringLiteral("%1 hrs").arg(double(seconds) / 3600.0, 0, 'f', 1);
}

BillingService& BillingService::instance() {
    static BillingService service;
    return service;
}

QCoro::Task<std::optional<BillingData>> BillingService::fetchBillingData(QString subid) {
    // The subject id is ignored; callers get whatever is cached, and none until something fills
    // it.
    Q_UNUSED(subid);
    // A copy: QCoro moves a co_returned lvalue, which would hollow out the cache.
    co_return std::optional<BillingData>(_cachedData);
}
