#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QProcess>

namespace testsupport {

// A session bus of the test's own, so that other tests' dictations running
// beside it leave its services alone. Started before anything in the process
// uses the session bus.
class PrivateSessionBus {
public:
    ~PrivateSessionBus() {
        _daemon.terminate();
        if (!_daemon.waitForFinished(5000)) _daemon.kill();
    }
    bool start() {
        _daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
        if (!_daemon.waitForStarted(5000)) return false;
        while (!_daemon.canReadLine()) {
            if (!_daemon.waitForReadyRead(10000)) return false;
        }
        const QByteArray address = _daemon.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return !address.isEmpty() && QDBusConnection::sessionBus().isConnected();
    }

private:
    QProcess _daemon;
};

}  // namespace testsupport
