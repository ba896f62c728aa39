/*
 * Plays the desktop host against the real TextInjector over an in-process channel pair: the
 * constructor wires TextInjector to the app end and installs a handler on the host end. Each
 * incoming call is recorded, then held for releaseHeld(), queued behind held modifiers, performed
 * on the per-window text model, or answered with a plain value. send() and tap() drive the other
 * direction; they stamp hotkey events with the focused window and press or lift the modifiers.
 * Lifting the modifiers drains the keystroke queue in call order. TextInjector's static state is
 * reset on construction and on destruction.
 */
#include "tests/support/scripted_host.h"

#include <algorithm>

#include "app/services/dictation/text_injector.h"

namespace testsupport {

namespace {

// The four calls that type into a window; only these are delayed while modifiers are held and
// handled by perform().
bool isKeystroke(const QString& method) {
    return method == QLatin1String("injectText") || method == QLatin1String("injectIncremental") ||
           method == QLatin1String("pasteText") || method == QLatin1String("injectEnter");
}

// Hotkey press and release events; send() stamps both with a target and uses them to press or lift
// the modifiers.
bool isPress(const QString& method) {
    return method == QLatin1String("onHotkeyPressed") || method == QLatin1String("onModeHotkeyPressed");
}

bool isRelease(const QString& method) {
    return method == QLatin1String("onHotkeyReleased") || method == QLatin1String("onModeHotkeyReleased");
}

}  // namespace

// TextInjector is reset and given the app end before init(). The handler sits on the host end
// under TextInjector's channel name, so calls from the app arrive here. The 20 ms overlay time
// keeps transient error overlays short in tests.
ScriptedHost::ScriptedHost() {
    std::tie(m_app, m_host) = bridge::InProcessMessenger::createPair();
    TextInjector::resetForTesting();
    TextInjector::transientErrorOverlayMs = 20;
    TextInjector::attachMessenger(m_app.get());
    TextInjector::init();
    m_channel = std::make_unique<bridge::MethodChannel>(TextInjector::channelName, m_host.get());
    m_channel->setMethodCallHandler(
        [this](const bridge::codec::MethodCall& call, const bridge::MethodResult& result) {
            // Recorded before any other handling, so held and queued calls appear in calls() the
            // moment they arrive.
            const Call recorded{call.method, call.arguments.toMap()};
            m_calls.append(recorded);
            if (call.method == QLatin1String("setHotkeyMode"))
                m_holdMode = recorded.arguments.value(QStringLiteral("holdMode")).toBool();
            // A held call is parked with its result and later answered by releaseHeld() through
            // answer(), never perform(), so a held keystroke types nothing. remove() consumes the
            // hold, so it affects only the next call of that method.
            if (m_holdNext.remove(call.method)) {
                m_held.append({call.method, result});
                return;
            }
            // A non-empty queue also blocks new keystrokes after the modifiers lift, which keeps
            // them behind earlier ones.
            if (isKeystroke(call.method) && (m_modifiersHeld || !m_waiting.isEmpty())) {
                // Ctrl+V with the user's Ctrl+Alt still down would be another shortcut: wait, in order.
                m_waiting.append({recorded, result});
                return;
            }
            if (isKeystroke(call.method)) {
                result.success(perform(recorded));
                return;
            }
            // copyText gets the same plain answer as other actions but also updates the clipboard
            // model.
            if (call.method == QLatin1String("copyText"))
                m_clipboard = recorded.arguments.value(QStringLiteral("text")).toString();
            result.success(answer(call.method));
        });
}

ScriptedHost::~ScriptedHost() {
    TextInjector::resetForTesting();
}

// An explicit target in the arguments wins over the current focus, so a test can pose as an event
// from another window.
void ScriptedHost::send(const QString& method, const QVariant& arguments) {
    QVariant sent = arguments;
    if (isPress(method) || isRelease(method)) {
        QVariantMap map = arguments.toMap();
        if (!map.contains(QStringLiteral("target"))) map.insert(QStringLiteral("target"), focus);
        sent = map;
    }
    // Modifiers go down before the invoke, so keystrokes the app sends while handling the press
    // queue up. After setHotkeyMode with holdMode false, a press leaves them up.
    if (isPress(method) && m_holdMode) m_modifiersHeld = true;
    // Success and error both count, so answered() counts finished handlers whatever their outcome.
    m_channel->invokeMethod(
        method, sent, [this](const QVariant&) { ++m_answered; },
        [this](const std::exception_ptr&) { ++m_answered; });
    // Lifted only after the invoke; setModifiersHeld(false) then runs the queued keystrokes.
    if (isRelease(method)) setModifiersHeld(false);
}

void ScriptedHost::tap(const QString& pressMethod, const QVariantMap& arguments) {
    send(pressMethod, arguments);
    QString release = pressMethod;
    // Example: onModeHotkeyPressed becomes onModeHotkeyReleased.
    release.replace(QStringLiteral("Pressed"), QStringLiteral("Released"));
    send(release, arguments);
}

void ScriptedHost::setModifiersHeld(bool held) {
    m_modifiersHeld = held;
    if (!held) performWaiting();
}

// Stops as soon as the modifiers are held again, leaving the rest queued in order.
void ScriptedHost::performWaiting() {
    while (!m_modifiersHeld && !m_waiting.isEmpty()) {
        const auto [call, result] = m_waiting.takeFirst();
        result.success(perform(call));
    }
}

QVariant ScriptedHost::perform(const Call& call) {
    const QString target = call.arguments.value(QStringLiteral("target")).toString();
    // A target that differs from the current focus means focus moved since the event; text still
    // lands in whichever window has the focus now.
    const bool focusMoved = !target.isEmpty() && target != focus;
    QString& window = m_windows[focus];
    if (call.method == QLatin1String("injectText")) {
        window += call.arguments.value(QStringLiteral("text")).toString();
    } else if (call.method == QLatin1String("injectIncremental")) {
        const QString oldText = call.arguments.value(QStringLiteral("oldText")).toString();
        const QString newText = call.arguments.value(QStringLiteral("newText")).toString();
        // Example: oldText "hello", newText "help" share 3 characters, so 2 are chopped and "p"
        // appended; the chop is capped at the window's length.
        qsizetype common = 0;
        while (common < oldText.size() && common < newText.size() && oldText[common] == newText[common])
            ++common;
        window.chop(std::min(window.size(), oldText.size() - common));
        window += newText.mid(common);
    } else if (call.method == QLatin1String("pasteText")) {
        // A refused paste still records its answer and the clipboard text but adds nothing to the
        // window.
        const QString answer = focusMoved ? QStringLiteral("focusChanged") : QStringLiteral("pasted");
        m_pasteAnswers.append(answer);
        // The host pastes through the clipboard; the text stays there either way.
        m_clipboard = call.arguments.value(QStringLiteral("text")).toString();
        if (!focusMoved) window += call.arguments.value(QStringLiteral("text")).toString();
        return answer;
    } else if (call.method == QLatin1String("injectEnter")) {
        if (focusMoved) return QStringLiteral("focusChanged");
        window += QLatin1Char('\n');
        return QStringLiteral("pressed");
    }
    // injectText and injectIncremental are answered true.
    return true;
}

QVariant ScriptedHost::answer(const QString& method) const {
    // Every other method is answered true.
    if (method == QLatin1String("hasPermissions")) return permissionsGranted;
    return true;
}

}  // namespace testsupport
