#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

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

// One shortcut as the extension grabs it: an accelerator in mutter's notation
// ("<Control><Alt>k"; empty for a modifier-only hotkey, which GNOME cannot
// grab), the keysyms of its key (either case: its release ends the hold) and
// the Clutter modifier bits.
struct ShellBinding {
    QString id;
    QList<quint32> keysyms;
    quint32 modifiers = 0;
    QString accelerator;
};
ShellBinding shellBindingFor(const Shortcut& shortcut);
QDBusArgument& operator<<(QDBusArgument& argument, const ShellBinding& binding);
const QDBusArgument& operator>>(const QDBusArgument& argument, ShellBinding& binding);

// Hotkeys through the GNOME Shell extension: it grabs the bound shortcuts (the
// focused window never sees them) and reports press and release (signals
// Activated/Deactivated). GNOME 43 offers applications no other way. Without the
// extension every shortcut is reported as not bound, and binding happens as soon
// as the extension appears on the bus. Modifier-only hotkeys cannot be grabbed.
class ShellExtensionShortcuts : public QObject, public ShortcutMonitor {
    Q_OBJECT
public:
    explicit ShellExtensionShortcuts(QDBusConnection bus = QDBusConnection::sessionBus(),
                                     QObject* parent = nullptr);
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
    // The ids the extension refused; none when the call itself failed (`error`).
    std::optional<QStringList> sendBind(const QList<ShellBinding>& bindings, QString* error);

    QDBusConnection _bus;
    QDBusServiceWatcher* _watcher = nullptr;
    Handlers _handlers;
    QList<Shortcut> _shortcuts;
    bool _running = false;
};

}  // namespace host::gnome

Q_DECLARE_METATYPE(host::gnome::ShellBinding)
