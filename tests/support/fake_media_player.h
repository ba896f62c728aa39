#pragma once

// A media player in its own process on the session bus (tests/support/mpris_player.py),
// speaking MPRIS as real players do: it answers at once and changes state a little later.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include "tests/support/private_session_bus.h"

namespace testsupport {

class FakeMediaPlayer {
public:
    FakeMediaPlayer(const QString& name, const QString& status, int delayMs = 150)
        : _service(QStringLiteral("org.mpris.MediaPlayer2.") + name) {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            while (_process.canReadLine()) _lines.append(QString::fromUtf8(_process.readLine()).trimmed());
        });
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The distribution's interpreter: its python3-dbus is the one installed.
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(QUILLON_MPRIS_PLAYER), name, status, QString::number(delayMs)});
    }
    ~FakeMediaPlayer() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(5000)) _process.kill();
    }

    bool ready() const { return _lines.contains(QStringLiteral("ready")); }
    // What it was asked and did, in order ("call Pause", "status Paused").
    QStringList lines() const { return _lines; }
    QStringList linesSince(qsizetype index) const { return _lines.mid(index); }
    bool saw(const QString& line) const { return _lines.contains(line); }
    QString lastStatus() const {
        for (qsizetype i = _lines.size() - 1; i >= 0; --i) {
            if (_lines.at(i).startsWith(QStringLiteral("status "))) return _lines.at(i).mid(7);
        }
        return {};
    }

    // The user at the player's own controls.
    void press(const QString& method) {
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(_service, QStringLiteral("/org/mpris/MediaPlayer2"),
                                           QStringLiteral("org.mpris.MediaPlayer2.Player"), method));
    }

    // Two round trips: whatever a caller sent it before has been handled, and
    // whatever its answers to that caller led to has been sent and handled too.
    bool settle() {
        for (int round = 0; round < 2; ++round) {
            QDBusMessage query = QDBusMessage::createMethodCall(
                _service, QStringLiteral("/org/mpris/MediaPlayer2"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            query << QStringLiteral("org.mpris.MediaPlayer2.Player") << QStringLiteral("PlaybackStatus");
            QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(query);
            if (!QTest::qWaitFor([&] { return call.isFinished(); }, 10000) || call.isError()) return false;
            QCoreApplication::processEvents();
        }
        return true;
    }

private:
    QString _service;
    QProcess _process;
    QStringList _lines;
};

}  // namespace testsupport
