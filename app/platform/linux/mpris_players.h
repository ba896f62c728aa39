#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

// The media players of one dictation (MPRIS names on the session bus): those
// playing at the press are paused, and played again at the end unless the user
// has taken them over meanwhile. Every call is asynchronous; players answer in
// their own time, and a state change may arrive well after its method returned.
class MprisPlayers : public QObject {
    Q_OBJECT
public:
    explicit MprisPlayers(QObject* parent = nullptr);

    void pauseAtPress();
    // The object deletes itself once late answers no longer matter.
    void resumeAtEnd();

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated, const QDBusMessage& message);

private:
    struct Player {
        // The unique bus name: a player restarted meanwhile is another one.
        QString owner;
        bool pauseSent = false;
        // Our pause has shown in its status.
        bool sawPaused = false;
        // Played, paused again or stopped by someone else after our pause.
        bool userTook = false;
        // The end came before our pause showed: play once it does.
        bool resumeWanted = false;
        bool done = false;
    };

    void _watch(const QString& name);
    void _paused(const QString& owner, const QString& status);
    void _resumeIfStillOurs(const QString& owner, const QString& status);
    void _play(Player& player);
    Player* _find(const QString& owner);
    void _call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then);

    QDBusConnection _bus;
    QList<Player> _players;
    bool _ended = false;
};
