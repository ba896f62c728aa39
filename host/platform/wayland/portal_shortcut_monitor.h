#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "host/platform/host_platform.h"

namespace host::wayland {

// A shortcut as the portal takes it: an id and its options (description, preferred_trigger).
struct PortalShortcut {
    QString id;
    QVariantMap options;
};

// The trigger the portal is asked for ("CTRL+ALT+d"); "" when the shortcut has no
// ordinary key (the portal's desktops fire no modifier-only trigger) or the key
// has no name.
QString portalTriggerFor(const Shortcut& shortcut);

// Hotkeys through org.freedesktop.portal.GlobalShortcuts: one session with a
// stable handle token (on KDE it names the shortcuts' component, which a host
// app has no other name for), the shortcuts passed to CreateSession as well as
// bound (KDE takes them only from CreateSession). Activated is the press,
// Deactivated the release; the user may change or remove a binding in the
// desktop's settings at any time (ShortcutsChanged).
class PortalShortcutMonitor : public QObject, public ShortcutMonitor {
    Q_OBJECT
public:
    explicit PortalShortcutMonitor(QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QObject* parent = nullptr);
    ~PortalShortcutMonitor() override;

    // Whether the bus has a portal offering GlobalShortcuts.
    static bool isOffered(QDBusConnection bus = QDBusConnection::sessionBus());

    bool start(Handlers handlers) override;
    void stop() override;
    bool isRunning() const override { return _running; }
    ModifierSet supportedModifiers() const override;
    void bind(const QList<Shortcut>& shortcuts) override;
    // Why hotkeys do not work right now ("" when they do, or nothing was asked yet).
    QString limitation() const { return _limitation; }

private slots:
    void onResponse(const QDBusMessage& message);
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onShortcutsChanged(const QDBusMessage& message);

private:
    enum class Step { CreateSession, BindShortcuts };
    // Calls a portal method that answers through a Request object; the answer
    // comes to onResponse, tagged with `step`.
    void request(Step step, const QString& method, QList<QVariant> arguments, QVariantMap options);
    void createSession();
    void closeSession();
    // The session's shortcuts are fixed when it is made: a new one under the same token.
    void renewSession();
    void bindingDone();
    QList<PortalShortcut> portalShortcuts() const;
    // Tells the handlers which of our shortcuts the desktop now has a trigger for.
    void report(const QVariant& shortcuts);
    void refuseAll(const QString& problem);
    bool ours(const QDBusMessage& signal) const;

    QDBusConnection _bus;
    Handlers _handlers;
    QList<Shortcut> _shortcuts;
    QString _session;
    QHash<QString, Step> _pending;
    // Bumped on every stop: answers to an older session's requests are dropped.
    quint64 _generation = 0;
    QHash<QString, quint64> _pendingGeneration;
    int _token = 0;
    QString _limitation;
    bool _running = false;
    // A session is being made and bound: a new set of shortcuts waits for it,
    // as the portal refuses a second session under the same token.
    bool _binding = false;
    bool _rebindWanted = false;
};

}  // namespace host::wayland

Q_DECLARE_METATYPE(host::wayland::PortalShortcut)
