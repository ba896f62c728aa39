#include "app/platform/linux/mpris_players.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>

#include "app/platform/media_pause.h"

using namespace Qt::StringLiterals;

namespace {

const QString busService = u"org.freedesktop.DBus"_s;
const QString busPath = u"/org/freedesktop/DBus"_s;
const QString playerPrefix = u"org.mpris.MediaPlayer2."_s;
const QString playerPath = u"/org/mpris/MediaPlayer2"_s;
const QString playerInterface = u"org.mpris.MediaPlayer2.Player"_s;
const QString propertiesInterface = u"org.freedesktop.DBus.Properties"_s;
const QString statusProperty = u"PlaybackStatus"_s;

// Players' late state changes after the end are still followed this long.
constexpr int lingerMs = 10000;

QString statusOf(const QVariant& value) {
    if (value.canConvert<QDBusVariant>()) return value.value<QDBusVariant>().variant().toString();
    return value.toString();
}

QDBusMessage playerCall(const QString& owner, const QString& method) {
    return QDBusMessage::createMethodCall(owner, playerPath, playerInterface, method);
}

QDBusMessage statusQuery(const QString& owner) {
    QDBusMessage query = QDBusMessage::createMethodCall(owner, playerPath, propertiesInterface, u"Get"_s);
    query << playerInterface << statusProperty;
    return query;
}

// One per dictation; the players' object outlives it until late answers are in.
class MprisMediaPause : public MediaPause {
public:
    ~MprisMediaPause() override {
        if (_players) _players->deleteLater();
    }
    // Nothing happens within the press itself (not even the first connection to the
    // bus): the capture starts first.
    void pauseAtPress() override {
        if (_players) return;
        // Owned by the application too, so that one still lingering at exit goes with it.
        _players = new MprisPlayers(QCoreApplication::instance());
        QTimer::singleShot(0, _players, &MprisPlayers::pauseAtPress);
    }
    void resumeAtEnd() override {
        if (!_players) return;
        std::exchange(_players, nullptr)->resumeAtEnd();
    }

private:
    MprisPlayers* _players = nullptr;
};

}  // namespace

MprisPlayers::MprisPlayers(QObject* parent) : QObject(parent), _bus(QString()) {}

void MprisPlayers::pauseAtPress() {
    // An end that came first leaves every player alone.
    if (_ended) return;
    _bus = QDBusConnection::sessionBus();
    if (!_bus.isConnected()) return;
    // Subscribed before any pause, so that no change after it is missed.
    _bus.connect(QString(), playerPath, propertiesInterface, u"PropertiesChanged"_s, this,
                 SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    _call(QDBusMessage::createMethodCall(busService, busPath, busService, u"ListNames"_s),
          [this](const QDBusMessage& reply) {
              for (const QString& name : reply.arguments().value(0).toStringList()) {
                  if (name.startsWith(playerPrefix)) _watch(name);
              }
          });
}

void MprisPlayers::resumeAtEnd() {
    _ended = true;
    for (const Player& player : std::as_const(_players)) {
        if (!player.pauseSent || player.userTook || player.done) continue;
        const QString owner = player.owner;
        _call(statusQuery(owner), [this, owner](const QDBusMessage& reply) {
            _resumeIfStillOurs(owner, statusOf(reply.arguments().value(0)));
        });
    }
    QTimer::singleShot(lingerMs, this, &QObject::deleteLater);
}

void MprisPlayers::_watch(const QString& name) {
    QDBusMessage ownerQuery =
        QDBusMessage::createMethodCall(busService, busPath, busService, u"GetNameOwner"_s);
    ownerQuery << name;
    _call(ownerQuery, [this](const QDBusMessage& reply) {
        const QString owner = reply.arguments().value(0).toString();
        if (owner.isEmpty() || _ended || _find(owner)) return;
        _call(statusQuery(owner), [this, owner](const QDBusMessage& status) {
            _paused(owner, statusOf(status.arguments().value(0)));
        });
    });
}

void MprisPlayers::_paused(const QString& owner, const QString& status) {
    // A player that was not playing is none of ours; nor is one found after the end.
    if (_ended || status != u"Playing"_s || _find(owner)) return;
    _players.append(Player{owner, true});
    _call(playerCall(owner, u"Pause"_s), {});
}

void MprisPlayers::_resumeIfStillOurs(const QString& owner, const QString& status) {
    Player* player = _find(owner);
    if (!player || player->userTook || player->done) return;
    if (status == u"Paused"_s) {
        _play(*player);
    } else if (status == u"Playing"_s && !player->sawPaused) {
        // Our pause has not shown yet: it will, and then the player plays again.
        player->resumeWanted = true;
    }
}

void MprisPlayers::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                       const QStringList& invalidated, const QDBusMessage& message) {
    Q_UNUSED(invalidated);
    if (interface != playerInterface || !changed.contains(statusProperty)) return;
    Player* player = _find(message.service());
    if (!player || player->done) return;
    const QString status = statusOf(changed.value(statusProperty));
    if (status == u"Paused"_s && !player->sawPaused) {
        player->sawPaused = true;
        if (player->resumeWanted && !player->userTook) _play(*player);
    } else if (status == u"Stopped"_s || (status == u"Playing"_s && player->sawPaused)) {
        player->userTook = true;
    }
}

void MprisPlayers::_play(Player& player) {
    player.done = true;
    player.resumeWanted = false;
    _call(playerCall(player.owner, u"Play"_s), {});
}

MprisPlayers::Player* MprisPlayers::_find(const QString& owner) {
    for (Player& player : _players) {
        if (player.owner == owner) return &player;
    }
    return nullptr;
}

// Errors (a player that quit, one that refuses) leave it as it is.
void MprisPlayers::_call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> then) {
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, then = std::move(then)](QDBusPendingCallWatcher*) {
                const QDBusMessage reply = watcher->reply();
                if (then && reply.type() == QDBusMessage::ReplyMessage) then(reply);
                watcher->deleteLater();
            });
}

std::unique_ptr<MediaPause> platform::newMediaPause() {
    return std::make_unique<MprisMediaPause>();
}
