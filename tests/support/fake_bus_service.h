#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QVariantList>

namespace testsupport {

// A fake D-Bus service in Python (tests/support/fake_*.py) on the test's session
// bus: started with the object, "ready" on its first line once it owns its name,
// and steered through its /control object.
class FakeBusService {
public:
    FakeBusService(const QString& script, QString busName, QString controlInterface)
        : _busName(std::move(busName)), _controlInterface(std::move(controlInterface)) {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral("/usr/bin/python3"), {script});
    }
    ~FakeBusService() {
        _process.terminate();
        if (!_process.waitForFinished(5000)) _process.kill();
    }
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    bool waitReady() {
        while (!_process.canReadLine())
            if (!_process.waitForReadyRead(10000)) return false;
        return _process.readLine().trimmed() == "ready";
    }
    QDBusMessage control(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(_busName, QStringLiteral("/control"), _controlInterface, method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call);
    }

private:
    QString _busName;
    QString _controlInterface;
    QProcess _process;
};

}  // namespace testsupport
