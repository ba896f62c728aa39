/*
 * Turns the host's portable shortcuts into bindings that the shell extension grabs, sends them
 * over D-Bus, and relays the extension's Activated and Deactivated signals to the caller's
 * handlers. `start` connects both signals and a service watcher, then binds. `bind` stores the
 * list and resends it while running. Every resend reports each stored shortcut through
 * `bindResult`, with an empty problem when it is bound. `stop` sends an empty Bind so the
 * extension drops every grab, then disconnects. ShellBinding travels as a D-Bus struct, which the
 * constructor's metatype registration and the two stream operators make possible.
 */
#include "host/platform/gnome/shell_extension_shortcuts.h"

#include <xkbcommon/xkbcommon.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QHash>

#include "host/platform/wayland/wayland_keys.h"

namespace host::gnome {

namespace {

// Clutter's modifier bits (the X11 ones): Shift, Control, Mod1 (Alt), Mod4 (Super).
constexpr quint32 kClutterShift = 1U << 0;
constexpr quint32 kClutterControl = 1U << 2;
constexpr quint32 kClutterAlt = 1U << 3;
constexpr quint32 kClutterSuper = 1U << 6;

// Reported for every stored shortcut when the extension's service is not registered on the bus.
const QString kNoExtension = QStringLiteral(
    "the Quillon GNOME Shell extension is not running (enable it in setup, or bind \"quillon --toggle\" "
    "in GNOME's keyboard settings)");

// Reported for any binding whose accelerator came out empty.
const QString kModifiersOnly = QStringLiteral(
    "GNOME cannot take a hotkey of modifier keys alone: choose one with an ordinary key (e.g. Ctrl+Alt+K)");

}  // namespace

// Adds modifier names in the fixed order Shift, Control, Alt, Super, and drops
// `modifier::function`. Example: Shift+Control with a key named "k" gives bits 1|4 = 5, keysyms
// [k, K] and the accelerator "<Shift><Control>k".
ShellBinding shellBindingFor(const Shortcut& shortcut) {
    ShellBinding binding;
    binding.id = shortcut.id;
    QString accelerator;
    if (shortcut.modifiers & modifier::shift) {
        binding.modifiers |= kClutterShift;
        accelerator += QStringLiteral("<Shift>");
    }
    if (shortcut.modifiers & modifier::control) {
        binding.modifiers |= kClutterControl;
        accelerator += QStringLiteral("<Control>");
    }
    if (shortcut.modifiers & modifier::option) {
        binding.modifiers |= kClutterAlt;
        accelerator += QStringLiteral("<Alt>");
    }
    if (shortcut.modifiers & modifier::command) {
        binding.modifiers |= kClutterSuper;
        accelerator += QStringLiteral("<Super>");
    }
    // With no key, or a name xkbcommon does not know, there are no keysyms and no accelerator, so
    // sendBindings reports the hotkey as modifiers only.
    if (!shortcut.keyCode) return binding;
    const QString name = wayland::keysymNameFor(*shortcut.keyCode);
    const xkb_keysym_t keysym = xkb_keysym_from_name(name.toUtf8().constData(), XKB_KEYSYM_NO_FLAGS);
    if (keysym == XKB_KEY_NoSymbol) return binding;
    binding.keysyms << keysym;
    // With Shift held a letter arrives as its capital.
    const xkb_keysym_t upper = xkb_keysym_to_upper(keysym);
    // Keys without case, such as digits, map to themselves and keep a single keysym.
    if (upper != keysym) binding.keysyms << upper;
    binding.accelerator = accelerator + name;
    return binding;
}

// Marshals as the struct (string, uint32 list, uint32, string). The field order here and in
// operator>> must stay the same.
QDBusArgument& operator<<(QDBusArgument& argument, const ShellBinding& binding) {
    argument.beginStructure();
    argument << binding.id << binding.keysyms << binding.modifiers << binding.accelerator;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShellBinding& binding) {
    argument.beginStructure();
    argument >> binding.id >> binding.keysyms >> binding.modifiers >> binding.accelerator;
    argument.endStructure();
    return argument;
}

ShellExtensionShortcuts::ShellExtensionShortcuts(QDBusConnection bus, QObject* parent)
    : QObject(parent), _bus(bus) {
    // Must be registered before sendBind can marshal `QVariant::fromValue(bindings)`.
    qDBusRegisterMetaType<ShellBinding>();
    qDBusRegisterMetaType<QList<ShellBinding>>();
}

ShellExtensionShortcuts::~ShellExtensionShortcuts() {
    stop();
}

// A blocking query to the bus daemon; false without a connected bus.
bool ShellExtensionShortcuts::extensionPresent() const {
    return _bus.isConnected() && _bus.interface() &&
           _bus.interface()->isServiceRegistered(shell_extension::service).value();
}

ModifierSet ShellExtensionShortcuts::supportedModifiers() const {
    // Function is left out: the shell grab has no bit for it.
    return modifier::shift | modifier::control | modifier::option | modifier::command;
}

// Calls stop first so a second start does not double the signal connections or the watcher.
// Returns false only without a bus; a missing extension still returns true, and each shortcut is
// then reported as not bound.
bool ShellExtensionShortcuts::start(Handlers handlers) {
    stop();
    if (!_bus.isConnected()) {
        qWarning().noquote() << "⚠️ Hotkeys: no session bus";
        return false;
    }
    _handlers = std::move(handlers);
    _running = true;
    _bus.connect(shell_extension::service, shell_extension::path, shell_extension::interface,
                 QStringLiteral("Activated"), this, SLOT(onActivated(QString)));
    _bus.connect(shell_extension::service, shell_extension::path, shell_extension::interface,
                 QStringLiteral("Deactivated"), this, SLOT(onDeactivated(QString)));
    _watcher = new QDBusServiceWatcher(shell_extension::service, _bus,
                                       QDBusServiceWatcher::WatchForOwnerChange, this);
    // A shell restart or an extension turned on later: bind again.
    connect(_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString&) { sendBindings(); });
    sendBindings();
    return true;
}

void ShellExtensionShortcuts::stop() {
    if (!_running) return;
    // The extension keeps nothing from the focused window once we are gone.
    if (extensionPresent()) sendBind({}, nullptr);
    // Disconnecting needs exactly the arguments used in start, or the slot stays connected.
    _bus.disconnect(shell_extension::service, shell_extension::path, shell_extension::interface,
                    QStringLiteral("Activated"), this, SLOT(onActivated(QString)));
    _bus.disconnect(shell_extension::service, shell_extension::path, shell_extension::interface,
                    QStringLiteral("Deactivated"), this, SLOT(onDeactivated(QString)));
    // Deleting the watcher also drops the lambda that rebinds on owner changes.
    delete _watcher;
    _watcher = nullptr;
    _running = false;
}

void ShellExtensionShortcuts::bind(const QList<Shortcut>& shortcuts) {
    // Kept while stopped, and sent by the next start.
    _shortcuts = shortcuts;
    if (_running) sendBindings();
}

// Blocks for up to 5 seconds. A reply with arguments gives its first one as the refused ids; an
// error, a timeout or an empty reply gives nullopt.
std::optional<QStringList> ShellExtensionShortcuts::sendBind(const QList<ShellBinding>& bindings,
                                                             QString* error) {
    QDBusMessage message = QDBusMessage::createMethodCall(shell_extension::service, shell_extension::path,
                                                          shell_extension::interface, QStringLiteral("Bind"));
    message << QVariant::fromValue(bindings);
    const QDBusMessage reply = _bus.call(message, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        return reply.arguments().first().toStringList();
    if (error) *error = reply.errorMessage();
    return std::nullopt;
}

void ShellExtensionShortcuts::sendBindings() {
    if (!_running) return;
    // Maps id to problem text. Ids left out read back from `value()` as an empty string, which
    // means bound.
    QHash<QString, QString> problems;
    if (!extensionPresent()) {
        for (const Shortcut& shortcut : std::as_const(_shortcuts)) problems.insert(shortcut.id, kNoExtension);
    } else {
        QList<ShellBinding> bindings;
        for (const Shortcut& shortcut : std::as_const(_shortcuts)) bindings << shellBindingFor(shortcut);
        QString error;
        const std::optional<QStringList> refused = sendBind(bindings, &error);
        // Checks in order: a failed call marks every binding, then an empty accelerator, then an
        // id the extension refused. An empty accelerator is reported even when the extension did
        // not refuse it.
        for (const ShellBinding& binding : std::as_const(bindings)) {
            if (!refused) {
                problems.insert(binding.id,
                                QStringLiteral("the GNOME Shell extension did not answer: %1").arg(error));
            } else if (binding.accelerator.isEmpty()) {
                problems.insert(binding.id, kModifiersOnly);
            } else if (refused->contains(binding.id)) {
                problems.insert(binding.id, QStringLiteral("GNOME has another shortcut on these keys"));
            }
        }
    }
    // Each stored shortcut gets exactly one report, even when its problem is empty.
    if (!_handlers.bindResult) return;
    for (const Shortcut& shortcut : std::as_const(_shortcuts))
        _handlers.bindResult(shortcut.id, problems.value(shortcut.id));
}

void ShellExtensionShortcuts::onActivated(const QString& id) {
    // Signals are ignored after stop, or when the caller gave no handler.
    if (_running && _handlers.pressed) _handlers.pressed(id);
}

void ShellExtensionShortcuts::onDeactivated(const QString& id) {
    if (_running && _handlers.released) _handlers.released(id);
}

}  // namespace host::gnome
