#include "host/platform/x11/cpu_contention.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <thread>

namespace host::x11 {

double cpuContention() {
    // "0.50 0.40 0.30 3/250 1234": load averages, then runnable/all tasks now.
    // The averages lag a burst by tens of seconds and count tasks waiting for
    // disks too; the runnable count is what competes for the CPUs right now.
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return 1.0;
    const QList<QByteArray> fields = file.readLine().simplified().split(' ');
    if (fields.size() < 4) return 1.0;
    bool ok = false;
    // Less the thread asking, which is about to sleep.
    const double runnable = fields[3].split('/').value(0).toDouble(&ok) - 1;
    if (!ok) return 1.0;
    const double cpus = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp(runnable / cpus, 1.0, 8.0);
}

}  // namespace host::x11
