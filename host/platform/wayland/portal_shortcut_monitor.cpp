/*
 * Drives the desktop's GlobalShortcuts portal over D-Bus. start subscribes to the portal's
 * Activated, Deactivated and ShortcutsChanged signals and opens a session; bind replaces the
 * shortcut list and opens a fresh session; stop closes it. Every portal call goes through request,
 * which records the Request path its answer will come on in _pending, tagged with the current
 * _generation, and onResponse routes that answer by Step. A CreateSession answer either reports
 * the bound shortcuts itself or is followed by BindShortcuts. Only one session is built at a time:
 * _binding defers further renewals into _rebindWanted until bindingDone runs.
 */
#include "host/platform/wayland/portal_shortcut_monitor.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QStringList>

#include "host/platform/wayland/wayland_keys.h"

namespace host::wayland {

// Marshals a PortalShortcut as the D-Bus struct (sa{sv}): the id, then the options dictionary.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

// Reads the fields in the same order they are written.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
// The same session token is used for every session, which is why two sessions must never be in the
// making at once.
const QString kSessionToken = QStringLiteral("quillon_hotkeys");
// The first call starts the portal and its backends.
constexpr int kProbeTimeoutMs = 20000;

const QString kNeedsKey = QStringLiteral(
    "the desktop's shortcut portal fires no modifier-only hotkey: give the hotkey a non-modifier key");

// The static initializer runs the registration once per process, on the first monitor constructed.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcut>();
        qDBusRegisterMetaType<QList<PortalShortcut>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// A session handle may arrive as an object path or as a plain string; both give the path text.
QString sessionPathOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// The shortcuts in a portal answer, by id, with the trigger the desktop gave each.
QHash<QString, QString> triggersIn(const QVariant& value) {
    QList<PortalShortcut> shortcuts;
    // A nested array may still be a QDBusArgument here, or may already be the registered list
    // type; a value that is neither gives an empty list and so an empty hash.
    if (value.canConvert<QDBusArgument>()) {
        value.value<QDBusArgument>() >> shortcuts;
    } else {
        shortcuts = value.value<QList<PortalShortcut>>();
    }
    QHash<QString, QString> triggers;
    for (const PortalShortcut& shortcut : std::as_const(shortcuts))
        triggers.insert(shortcut.id,
                        shortcut.options.value(QStringLiteral("trigger_description")).toString());
    return triggers;
}

// The id the portal knows a shortcut by carries its trigger: KDE keeps the key
// it first bound to an id (the user's to change in its settings), so a key
// chosen here later is a shortcut of its own.
QString portalIdFor(const Shortcut& shortcut) {
    // Example: the id "toggle" with the trigger "CTRL+ALT+d" becomes "toggle#CTRL+ALT+d".
    return shortcut.id + QLatin1Char('#') + portalTriggerFor(shortcut);
}

QString shortcutIdOf(const QString& portalId) {
    // The last '#' is taken, so a caller's id that itself contains '#' survives; a string with no
    // '#' gives -1, and left(-1) returns the whole string.
    return portalId.left(portalId.lastIndexOf(QLatin1Char('#')));
}

}  // namespace

QString portalTriggerFor(const Shortcut& shortcut) {
    // A modifier-only shortcut has no key, so it gets no trigger and is never sent to the portal.
    if (!shortcut.keyCode) return {};
    const QString key = keysymNameFor(*shortcut.keyCode);
    if (key.isEmpty()) return {};
    // Modifiers come in a fixed order (SHIFT, CTRL, ALT, LOGO) followed by the key name, joined
    // with '+', so the same shortcut always yields the same trigger and the same portal id.
    QStringList parts;
    if (shortcut.modifiers & modifier::shift) parts << QStringLiteral("SHIFT");
    if (shortcut.modifiers & modifier::control) parts << QStringLiteral("CTRL");
    if (shortcut.modifiers & modifier::option) parts << QStringLiteral("ALT");
    if (shortcut.modifiers & modifier::command) parts << QStringLiteral("LOGO");
    parts << key;
    return parts.join('+');
}

PortalShortcutMonitor::PortalShortcutMonitor(QDBusConnection bus, QObject* parent)
    : QObject(parent), _bus(std::move(bus)) {
    registerTypes();
}

PortalShortcutMonitor::~PortalShortcutMonitor() {
    stop();
}

bool PortalShortcutMonitor::isOffered(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    // Introspecting starts the portal when it is only activatable; it lists the
    // interface only when one of its backends implements it.
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kProbeTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qWarning().noquote() << "⚠️ Hotkeys: the desktop portal does not answer:" << reply.errorMessage();
        return false;
    }
    // The name is matched with its quotes, so an interface whose name merely begins with this one
    // does not count.
    return reply.arguments().constFirst().toString().contains(QStringLiteral("\"%1\"").arg(kInterface));
}

ModifierSet PortalShortcutMonitor::supportedModifiers() const {
    // Every modifier except the function modifier can be used.
    return modifier::mask & ~modifier::function;
}

bool PortalShortcutMonitor::start(Handlers handlers) {
    // A restart first drops the old session and bumps the generation, so answers for the old
    // session are ignored.
    stop();
    if (!_bus.isConnected()) {
        qWarning().noquote() << "⚠️ Hotkeys: no session bus for the shortcut portal";
        return false;
    }
    _handlers = std::move(handlers);
    _running = true;
    const QString signalNames[] = {QStringLiteral("Activated"), QStringLiteral("Deactivated"),
                                   QStringLiteral("ShortcutsChanged")};
    const char* receivers[] = {SLOT(onActivated(QDBusMessage)), SLOT(onDeactivated(QDBusMessage)),
                               SLOT(onShortcutsChanged(QDBusMessage))};
    // These subscriptions match only service, path and interface; ours() filters the signals down
    // to this session.
    for (int i = 0; i < 3; ++i) _bus.connect(kService, kPath, kInterface, signalNames[i], this, receivers[i]);
    renewSession();
    // The answer is true before the portal has replied; failures reach the caller later through
    // bindResult.
    return true;
}

void PortalShortcutMonitor::stop() {
    if (!_running) return;
    _running = false;
    // Answers still on their way are dropped, and a session they made is closed
    // (the next start waits for them: the portal takes one session per token).
    ++_generation;
    // _binding is left as it is: the dropped answer's bindingDone clears it. A renewSession from a
    // quick restart therefore only sets _rebindWanted, and runs once that answer is in.
    _rebindWanted = false;
    closeSession();
    _bus.disconnect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusMessage)));
    _bus.disconnect(kService, kPath, kInterface, QStringLiteral("Deactivated"), this,
                    SLOT(onDeactivated(QDBusMessage)));
    _bus.disconnect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                    SLOT(onShortcutsChanged(QDBusMessage)));
}

void PortalShortcutMonitor::bind(const QList<Shortcut>& shortcuts) {
    // An unchanged list skips the round trip. Before start, the list is only stored; start's
    // renewSession uses it.
    if (shortcuts == _shortcuts) return;
    _shortcuts = shortcuts;
    if (_running) renewSession();
}

void PortalShortcutMonitor::renewSession() {
    if (_binding) {
        // Several bind calls made while a session is being built collapse into a single renewal.
        _rebindWanted = true;
        return;
    }
    // KDE binds silently only what a new session brings (BindShortcuts opens
    // its settings instead); the shortcuts' ids carry their keys, so closing
    // the old session cannot take away what the new one binds.
    closeSession();
    createSession();
}

void PortalShortcutMonitor::bindingDone() {
    _binding = false;
    // std::exchange clears the flag in every case; after stop nothing is renewed.
    if (!std::exchange(_rebindWanted, false) || !_running) return;
    renewSession();
}

QList<PortalShortcut> PortalShortcutMonitor::portalShortcuts() const {
    QList<PortalShortcut> list;
    for (const Shortcut& shortcut : _shortcuts) {
        const QString trigger = portalTriggerFor(shortcut);
        // A shortcut without a trigger is not sent, though report still gives it a problem.
        if (trigger.isEmpty()) continue;
        list << PortalShortcut{
            portalIdFor(shortcut),
            {{QStringLiteral("description"), QStringLiteral("Quillon: %1").arg(shortcut.id)},
             {QStringLiteral("preferred_trigger"), trigger}}};
    }
    return list;
}

void PortalShortcutMonitor::createSession() {
    // No session for nothing to bind: on KDE closing one also takes away what
    // the next session under the same token has just bound.
    if (portalShortcuts().isEmpty()) {
        // With nothing sendable, every shortcut has an empty trigger, so report gives each one its
        // no-trigger problem; an empty list leaves the limitation empty.
        report({});
        return;
    }
    // Set before the call, so bind calls made while waiting are deferred.
    _binding = true;
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"), kSessionToken);
    options.insert(QStringLiteral("shortcuts"), QVariant::fromValue(portalShortcuts()));
    request(Step::CreateSession, QStringLiteral("CreateSession"), {}, options);
}

void PortalShortcutMonitor::closeSession() {
    if (_session.isEmpty()) return;
    // NoBlock sends the call without waiting for a reply. Clearing the handle right away makes
    // ours() reject signals from the old session.
    _bus.call(
        QDBusMessage::createMethodCall(kService, _session, QStringLiteral("org.freedesktop.portal.Session"),
                                       QStringLiteral("Close")),
        QDBus::NoBlock);
    _session.clear();
}

void PortalShortcutMonitor::request(Step step, const QString& method, QList<QVariant> arguments,
                                    QVariantMap options) {
    // The counter makes each handle_token unique, so each call gets its own Request path.
    const QString token = QStringLiteral("quillon%1").arg(++_token);
    options.insert(QStringLiteral("handle_token"), token);
    // The Request path uses the caller's unique bus name without its ':' and with '.' turned into
    // '_': ":1.42" with token "quillon3" gives ".../request/1_42/quillon3".
    QString sender = _bus.baseService().mid(1);
    sender.replace('.', '_');
    // Listening before the call: the answer may come before the call's reply is read.
    const QString expected = QStringLiteral("%1/request/%2/%3").arg(kPath, sender, token);
    _bus.connect(QString(), expected, kRequestInterface, QStringLiteral("Response"), this,
                 SLOT(onResponse(QDBusMessage)));
    _pending.insert(expected, step);
    _pendingGeneration.insert(expected, _generation);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    arguments << options;
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call), this);
    const quint64 generation = _generation;
    // The generation is captured at call time, so an error from before a stop can be told apart
    // from a current one.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expected, step, generation] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            _pending.remove(expected);
            _pendingGeneration.remove(expected);
            // An error for a stale generation is not reported, but it still ends the binding so a
            // deferred renewal can run.
            if (generation == _generation)
                refuseAll(QStringLiteral("the shortcut portal failed: %1").arg(reply.error().message()));
            bindingDone();
            return;
        }
        const QString handle = reply.value().path();
        // If the handle equals the path subscribed to, that subscription stands; if the answer was
        // already handled, _pending no longer has the path and nothing is left to do.
        if (handle == expected || !_pending.contains(expected)) return;
        // An older portal names the request itself.
        _pending.remove(expected);
        _pendingGeneration.remove(expected);
        _bus.connect(QString(), handle, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(QDBusMessage)));
        _pending.insert(handle, step);
        _pendingGeneration.insert(handle, generation);
    });
}

void PortalShortcutMonitor::onResponse(const QDBusMessage& message) {
    const QString path = message.path();
    // Paths not in _pending are answers to other requests, or ones already handled.
    if (!_pending.contains(path)) return;
    const Step step = _pending.take(path);
    const quint64 generation = _pendingGeneration.take(path);
    // A Request answers only once, so its subscription is removed.
    _bus.disconnect(QString(), path, kRequestInterface, QStringLiteral("Response"), this,
                    SLOT(onResponse(QDBusMessage)));
    const QList<QVariant> arguments = message.arguments();
    // Code 0 is success and 1 is a refusal in the dialog; any other code is another refusal. A
    // missing argument reads as 0.
    const uint code = arguments.value(0).toUInt();
    // qdbus_cast also unpacks a dictionary that arrives still marshalled as a QDBusArgument.
    const QVariantMap results = qdbus_cast<QVariantMap>(arguments.value(1));
    if (generation != _generation || !_running) {
        // A session made for a monitor stopped meanwhile: not left open.
        const QString stale = sessionPathOf(results.value(QStringLiteral("session_handle")));
        if (step == Step::CreateSession && code == 0 && !stale.isEmpty())
            _bus.call(QDBusMessage::createMethodCall(kService, stale,
                                                     QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Close")),
                      QDBus::NoBlock);
        // bindingDone still runs, so a renewal deferred by a later start goes ahead.
        bindingDone();
        return;
    }
    if (code != 0) {
        refuseAll(code == 1 ? QStringLiteral("global shortcuts were refused in the desktop's dialog")
                            : QStringLiteral("the desktop refused global shortcuts"));
        bindingDone();
        return;
    }
    if (step == Step::CreateSession) {
        _session = sessionPathOf(results.value(QStringLiteral("session_handle")));
        // KDE answers with the shortcuts bound, and would open its shortcut
        // settings for a BindShortcuts: asked only of portals that did not answer.
        if (results.contains(QStringLiteral("shortcuts"))) {
            // When a rebind is waiting, the report is skipped; bindingDone opens the new session,
            // whose answer is then reported.
            if (!_rebindWanted) report(results.value(QStringLiteral("shortcuts")));
            bindingDone();
            return;
        }
        // The arguments are the session path, the shortcuts and an empty parent window; request
        // appends the options with the handle_token. _binding stays set until this answer arrives.
        request(Step::BindShortcuts, QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(_session)), QVariant::fromValue(portalShortcuts()),
                 QString()},
                {});
        return;
    }
    // A newer set of shortcuts is waiting: this answer is about the old one.
    if (!_rebindWanted) report(results.value(QStringLiteral("shortcuts")));
    bindingDone();
}

void PortalShortcutMonitor::report(const QVariant& shortcuts) {
    // Shortcuts are matched by portal id, so a binding the desktop holds for an older key of the
    // same shortcut does not count.
    const QHash<QString, QString> triggers = triggersIn(shortcuts);
    QStringList problems;
    for (const Shortcut& shortcut : std::as_const(_shortcuts)) {
        QString problem;
        if (portalTriggerFor(shortcut).isEmpty()) {
            // An empty trigger means either a key with no name or no ordinary key at all.
            problem = shortcut.keyCode ? QStringLiteral("the desktop has no name for its key") : kNeedsKey;
        } else if (!triggers.contains(portalIdFor(shortcut))) {
            problem = QStringLiteral("the desktop did not bind it");
        } else if (triggers.value(portalIdFor(shortcut)).isEmpty()) {
            problem = QStringLiteral("no key is assigned to it in the desktop's shortcut settings");
        }
        if (!problem.isEmpty()) problems << QStringLiteral("hotkey %1: %2").arg(shortcut.id, problem);
        // bindResult is called for every shortcut, with an empty problem when it is bound.
        if (_handlers.bindResult) _handlers.bindResult(shortcut.id, problem);
    }
    // The limitation is empty when every shortcut is bound.
    _limitation = problems.join(QStringLiteral("; "));
}

void PortalShortcutMonitor::refuseAll(const QString& problem) {
    qWarning().noquote() << "⚠️ Hotkeys:" << problem;
    // Each shortcut gets the same problem, and the limitation says hotkeys are off entirely.
    _limitation = QStringLiteral(
                      "no global hotkeys: %1 (bind \"quillon --toggle\" as a shortcut in the "
                      "desktop's settings instead)")
                      .arg(problem);
    for (const Shortcut& shortcut : std::as_const(_shortcuts))
        if (_handlers.bindResult) _handlers.bindResult(shortcut.id, problem);
}

bool PortalShortcutMonitor::ours(const QDBusMessage& signal) const {
    // Each signal carries the session handle as its first argument; signals from other sessions,
    // or that arrive while no session is held, are ignored.
    return _running && !_session.isEmpty() && sessionPathOf(signal.arguments().value(0)) == _session;
}

void PortalShortcutMonitor::onActivated(const QDBusMessage& message) {
    if (ours(message) && _handlers.pressed)
        _handlers.pressed(shortcutIdOf(message.arguments().value(1).toString()));
}

void PortalShortcutMonitor::onDeactivated(const QDBusMessage& message) {
    if (ours(message) && _handlers.released)
        _handlers.released(shortcutIdOf(message.arguments().value(1).toString()));
}

void PortalShortcutMonitor::onShortcutsChanged(const QDBusMessage& message) {
    // The user rebound or removed a shortcut in the desktop's settings.
    if (ours(message)) report(message.arguments().value(1));
}

}  // namespace host::wayland
