#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QMetaType>
#include <QList>
#include <QObject>
#include <QString>

#include "host/platform/host_platform.h"

class QDBusServiceWatcher;

namespace host::gnome {

// The D-Bus face of our GNOME Shell extension, which sees every key in the shell.
namespace shell_extension {
inline const QString service = QStringLiteral("com.orvanta.Quillon.Shell");
inline const QString path = QStringLiteral("/com/orvanta/Quillon/Shell");
inline const QString interface = QStringLiteral("com.orvanta.Quillon.Shell");
inline const QString uuid = QStringLiteral("quillon@orvanta.com");
}  // namespace shell_extension

// One shortcut as the extension matches it: Clutter modifier bits, and the
// keysyms of its key (either case; none for a modifier-only hotkey).
struct ShellBinding {
    QString id;
    quint32 modifiers = 0;
    QList<quint32> keysyms;
};
ShellBinding shellBindingFor(const Shortcut& shortcut);
QDBusArgument& operator<<(QDBusArgument& argument, const ShellBinding& binding);
const QDBusArgument& operator>>(const QDBusArgument& argument, ShellBinding& binding);

// Hotkeys through the GNOME Shell extension: it reports press and release of the
// bound shortcuts (signals Activated/Deactivated) and keeps the key from the
// focused window. GNOME 43 offers applications no other way. Without the
// extension every shortcut is reported as not bound, and binding happens as
// soon as the extension appears on the bus.
class ShellExtensionShortcuts : public QObject, public ShortcutMonitor {
    Q_OBJECT
public:
    explicit ShellExtensionShortcuts(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~ShellExtensionShortcuts() override;

    bool start(Handlers handlers) override;
    void stop() override;
    bool isRunning() const override { return _running; }
    ModifierSet supportedModifiers() const override;
    void bind(const QList<Shortcut>& shortcuts) override;
    bool extensionPresent() const;

private slots:
    void onActivated(const QString& id);
    void onDeactivated(const QString& id);

private:
    void sendBindings();
    bool sendBind(const QList<ShellBinding>& bindings, QString* error);

    QDBusConnection _bus;
    QDBusServiceWatcher* _watcher = nullptr;
    Handlers _handlers;
    QList<Shortcut> _shortcuts;
    bool _running = false;
};

}  // namespace host::gnome

Q_DECLARE_METATYPE(host::gnome::ShellBinding)
