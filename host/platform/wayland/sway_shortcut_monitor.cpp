/*
 * Gives global hotkeys through sway's IPC. Each shortcut becomes bindsym commands whose action is
 * a nop carrying a tag, and binding events whose command carries such a tag become press and
 * release callbacks. Two local sockets are used: _commands for blocking request and reply
 * exchanges (bind and unbind), and _events for the subscription to binding and workspace events,
 * which readEvents reads as they arrive. start connects and subscribes before adding bindings;
 * bind removes the bindings in _active before adding those of the new list; a config reload seen
 * on a workspace event adds them again.
 */
#include "host/platform/wayland/sway_shortcut_monitor.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include "host/platform/wayland/wayland_keys.h"

namespace host::wayland {

namespace {

constexpr char kMagic[] = "i3-ipc";
// A message is 6 magic bytes, then a 32-bit payload length and a 32-bit type, in host byte order
// as they are written and read here.
constexpr int kHeaderSize = 6 + 4 + 4;
constexpr quint32 kRunCommand = 0;
constexpr quint32 kSubscribe = 2;
// Event messages have the high bit of their type set.
constexpr quint32 kEventBit = 0x80000000u;
constexpr quint32 kWorkspaceEvent = kEventBit | 0;
constexpr quint32 kBindingEvent = kEventBit | 5;
const QString kTagPrefix = QStringLiteral("quillon-hotkey");
constexpr int kTimeoutMs = 2000;

QByteArray message(quint32 type, const QByteArray& payload) {
    // Only the 6 magic bytes are copied, without the terminating NUL.
    QByteArray bytes(kMagic, 6);
    quint32 header[2] = {quint32(payload.size()), type};
    bytes.append(reinterpret_cast<const char*>(header), sizeof(header));
    return bytes + payload;
}

// The id is hex-encoded so that any id is a single word sway's command parser leaves alone: "ab"
// becomes "nop quillon-hotkey press 6162".
QString tag(const QString& id, bool release) {
    return QStringLiteral("nop %1 %2 %3")
        .arg(kTagPrefix, release ? QStringLiteral("release") : QStringLiteral("press"),
             QString::fromLatin1(id.toUtf8().toHex()));
}

// Sway's modifier names, in a stable order.
QStringList modifierNames(ModifierSet modifiers) {
    QStringList names;
    if (modifiers & modifier::shift) names << QStringLiteral("Shift");
    if (modifiers & modifier::control) names << QStringLiteral("Control");
    if (modifiers & modifier::option) names << QStringLiteral("Mod1");
    if (modifiers & modifier::command) names << QStringLiteral("Mod4");
    return names;
}

QStringList modifierKeys(ModifierSet modifier) {
    if (modifier == modifier::shift) return {QStringLiteral("Shift_L"), QStringLiteral("Shift_R")};
    if (modifier == modifier::control) return {QStringLiteral("Control_L"), QStringLiteral("Control_R")};
    if (modifier == modifier::option) return {QStringLiteral("Alt_L"), QStringLiteral("Alt_R")};
    if (modifier == modifier::command) return {QStringLiteral("Super_L"), QStringLiteral("Super_R")};
    return {};
}

}  // namespace

SwayBinding swayBindingFor(const Shortcut& shortcut) {
    SwayBinding binding;
    // Each combination: modifiers held plus the key that completes it.
    QStringList combinations;
    // With a key there is one combination, such as "Control+Mod1+" followed by the key's name.
    if (shortcut.keyCode) {
        const QString key = keysymNameFor(*shortcut.keyCode);
        // A key with no name yields an empty binding, which addBindings reports as a missing key.
        if (key.isEmpty()) return binding;
        combinations << (modifierNames(shortcut.modifiers) << key).join('+');
    } else {
        // Modifier-only: each held modifier in turn is the completing key, left and right, with
        // the others held. Control+Shift gives Control+Shift_L, Control+Shift_R, Shift+Control_L
        // and Shift+Control_R; with no modifiers there are no combinations.
        for (ModifierSet last : {modifier::shift, modifier::control, modifier::option, modifier::command}) {
            if (!(shortcut.modifiers & last)) continue;
            const QStringList others = modifierNames(shortcut.modifiers & ~last);
            for (const QString& key : modifierKeys(last))
                combinations << (QStringList(others) << key).join('+');
        }
    }
    for (const QString& combination : std::as_const(combinations)) {
        // --no-repeat keeps a held key from firing the press again, and the --release binding
        // gives the release; each unbind mirrors one of the two bind forms.
        binding.bind << QStringLiteral("bindsym --no-repeat %1 %2").arg(combination, tag(shortcut.id, false));
        binding.bind << QStringLiteral("bindsym --release %1 %2").arg(combination, tag(shortcut.id, true));
        binding.unbind << QStringLiteral("unbindsym %1").arg(combination);
        binding.unbind << QStringLiteral("unbindsym --release %1").arg(combination);
    }
    return binding;
}

std::optional<std::pair<QString, bool>> swayTagOf(const QString& command) {
    // simplified() collapses the whitespace; only a four-word nop with this prefix and press or
    // release is a tag. The result is the decoded id and whether it is a release.
    const QStringList words = command.simplified().split(' ');
    if (words.size() != 4 || words[0] != QStringLiteral("nop") || words[1] != kTagPrefix) return std::nullopt;
    if (words[2] != QStringLiteral("press") && words[2] != QStringLiteral("release")) return std::nullopt;
    return std::make_pair(QString::fromUtf8(QByteArray::fromHex(words[3].toLatin1())),
                          words[2] == QStringLiteral("release"));
}

SwayShortcutMonitor::SwayShortcutMonitor(QString socketPath, QObject* parent)
    : QObject(parent), _socketPath(std::move(socketPath)) {
    connect(&_events, &QLocalSocket::readyRead, this, &SwayShortcutMonitor::readEvents);
}

SwayShortcutMonitor::~SwayShortcutMonitor() {
    stop();
}

ModifierSet SwayShortcutMonitor::supportedModifiers() const {
    return modifier::mask & ~modifier::function;
}

// Blocks and connects the first time it is used; a failed connect, write or read within the
// timeout returns an empty reply, which parses as an empty JSON array.
QByteArray SwayShortcutMonitor::request(quint32 type, const QByteArray& payload) {
    if (_commands.state() != QLocalSocket::ConnectedState) {
        _commands.connectToServer(_socketPath);
        if (!_commands.waitForConnected(kTimeoutMs)) return {};
    }
    _commands.write(message(type, payload));
    while (_commands.bytesToWrite() > 0)
        if (!_commands.waitForBytesWritten(kTimeoutMs)) return {};
    QByteArray reply;
    while (true) {
        if (reply.size() >= kHeaderSize) {
            const quint32 size = qFromUnaligned<quint32>(reply.constData() + 6);
            // Reads until the header's length shows the whole payload has arrived, and returns
            // only the payload.
            if (quint32(reply.size()) >= kHeaderSize + size) return reply.mid(kHeaderSize, size);
        }
        if (!_commands.waitForReadyRead(kTimeoutMs)) return {};
        reply += _commands.readAll();
    }
}

bool SwayShortcutMonitor::start(Handlers handlers) {
    stop();
    _events.connectToServer(_socketPath);
    if (!_events.waitForConnected(kTimeoutMs)) {
        qWarning().noquote() << "⚠️ Hotkeys: sway's IPC socket does not answer:" << _events.errorString();
        return false;
    }
    // The reply to this subscribe comes in on the event socket as well; readEvents skips it
    // because its type has no event bit.
    _events.write(message(kSubscribe, R"(["binding","workspace"])"));
    _events.flush();
    _handlers = std::move(handlers);
    _running = true;
    // _running is set first, since readEvents re-adds bindings on a reload only while running.
    addBindings();
    return true;
}

void SwayShortcutMonitor::stop() {
    if (!_running) return;
    // Bindings are removed over the command socket before the event socket is dropped.
    removeBindings();
    _running = false;
    _events.abort();
    _eventBuffer.clear();
}

void SwayShortcutMonitor::bind(const QList<Shortcut>& shortcuts) {
    removeBindings();
    _shortcuts = shortcuts;
    if (_running) addBindings();
}

void SwayShortcutMonitor::addBindings() {
    for (const Shortcut& shortcut : std::as_const(_shortcuts)) {
        const SwayBinding binding = swayBindingFor(shortcut);
        QString problem = binding.bind.isEmpty() ? QStringLiteral("no such key in sway") : QString();
        if (problem.isEmpty()) {
            const QJsonArray results =
                QJsonDocument::fromJson(request(kRunCommand, binding.bind.join(';').toUtf8())).array();
            for (const QJsonValue& result : results) {
                if (!result.toObject().value(QStringLiteral("success")).toBool()) {
                    problem =
                        result.toObject().value(QStringLiteral("error")).toString(QStringLiteral("refused"));
                    break;
                }
            }
            // An empty array means no reply or no JSON.
            if (results.isEmpty()) problem = QStringLiteral("sway did not answer");
        }
        // Only bindings sway accepted go into _active, the list that removeBindings unbinds.
        if (problem.isEmpty()) _active.append(binding);
        if (_handlers.bindResult) _handlers.bindResult(shortcut.id, problem);
    }
}

void SwayShortcutMonitor::removeBindings() {
    if (_active.isEmpty()) return;
    QStringList commands;
    for (const SwayBinding& binding : std::as_const(_active)) commands << binding.unbind;
    // _active is cleared before the request, so the bindings are forgotten even if sway does not
    // answer.
    _active.clear();
    request(kRunCommand, commands.join(';').toUtf8());
}

void SwayShortcutMonitor::readEvents() {
    _eventBuffer += _events.readAll();
    // Each loop turn takes one whole message; a partial one stays in the buffer until more bytes
    // arrive, and several messages from one read are all handled.
    while (_eventBuffer.size() >= kHeaderSize) {
        const quint32 size = qFromUnaligned<quint32>(_eventBuffer.constData() + 6);
        const quint32 type = qFromUnaligned<quint32>(_eventBuffer.constData() + 10);
        if (quint32(_eventBuffer.size()) < kHeaderSize + size) return;
        const QJsonObject event = QJsonDocument::fromJson(_eventBuffer.mid(kHeaderSize, size)).object();
        _eventBuffer.remove(0, kHeaderSize + size);
        if (type == kWorkspaceEvent &&
            event.value(QStringLiteral("change")).toString() == QStringLiteral("reload")) {
            // A config reload dropped every binding made at run time.
            _active.clear();
            if (_running) addBindings();
            continue;
        }
        // Every other message, the subscribe reply included, is ignored.
        if (type != kBindingEvent) continue;
        const QString command =
            event.value(QStringLiteral("binding")).toObject().value(QStringLiteral("command")).toString();
        const auto tagged = swayTagOf(command);
        if (!tagged) continue;
        // The release flag in the tag chooses which handler gets the id.
        const auto& handler = tagged->second ? _handlers.released : _handlers.pressed;
        if (handler) handler(tagged->first);
    }
}

}  // namespace host::wayland
