#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QStringList>

#include "host/platform/host_platform.h"

namespace host::wayland {

// The commands that bind or unbind one shortcut in sway: a press and a release
// binding per key combination (a modifier-only shortcut has one combination per
// modifier key that can complete it), each running `nop` with a tag naming it.
struct SwayBinding {
    QStringList bind;
    QStringList unbind;
};
SwayBinding swayBindingFor(const Shortcut& shortcut);
// The shortcut id and whether it is the release, from a binding event's command;
// none for commands that are not ours.
std::optional<std::pair<QString, bool>> swayTagOf(const QString& command);

// Hotkeys on sway (and other compositors speaking its IPC): bindings added at run
// time over $SWAYSOCK, press and release seen through binding events. Sway drops
// run-time bindings on a config reload; they are added again then.
class SwayShortcutMonitor : public QObject, public ShortcutMonitor {
    Q_OBJECT
public:
    explicit SwayShortcutMonitor(QString socketPath, QObject* parent = nullptr);
    ~SwayShortcutMonitor() override;

    bool start(Handlers handlers) override;
    void stop() override;
    bool isRunning() const override { return _running; }
    ModifierSet supportedModifiers() const override;
    void bind(const QList<Shortcut>& shortcuts) override;

private:
    // One request on the command socket, answered before the next.
    QByteArray request(quint32 type, const QByteArray& payload);
    void addBindings();
    void removeBindings();
    void readEvents();

    QString _socketPath;
    QLocalSocket _commands;
    QLocalSocket _events;
    QByteArray _eventBuffer;
    Handlers _handlers;
    QList<Shortcut> _shortcuts;
    QList<SwayBinding> _active;
    bool _running = false;
};

}  // namespace host::wayland
