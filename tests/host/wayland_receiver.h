#pragma once

// A Qt text window of another process on Wayland (tests/host/text_receiver):
// it has the focus once it is up, and writes what it holds to a file. The
// test target defines QUILLON_TEXT_RECEIVER, the receiver's path.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

namespace hosttest {

class WaylandReceiver {
public:
    WaylandReceiver() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "wayland");
        _process.setProcessEnvironment(environment);
        _process.setProgram(QStringLiteral(QUILLON_TEXT_RECEIVER));
        _process.setArguments({_dir.filePath("text"), "20"});
        _process.start();
        _process.waitForStarted();
        _process.waitForReadyRead(10000);
    }
    ~WaylandReceiver() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) _process.kill();
        _process.waitForFinished(1000);
    }
    WaylandReceiver(const WaylandReceiver&) = delete;
    WaylandReceiver& operator=(const WaylandReceiver&) = delete;

    QString text() const {
        QFile file(_dir.filePath("text"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void clear() {
        _process.write("clear\n");
        QTRY_COMPARE(text(), QString());
    }

private:
    QTemporaryDir _dir;
    QProcess _process;
};

}  // namespace hosttest
