/*
 * Turns Qt key events into a recorded hotkey combination. fromKeyEvent reduces a QKeyEvent to an
 * Event: its kind (press, release or repeat), the modifier tokens held, and either a modifier
 * token or a key token, with keys that have no token flagged. handle runs these Events through a
 * gesture state machine that collects every modifier pressed and the last supported key pressed
 * with one, and ends the gesture when everything is released. saveString, capturedHuman and
 * heldHuman format the result.
 */
#include "app/screens/hotkey_capture.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include "app/platform/key_event_platform.h"
#include "app/utils/hotkey_display.h"
#include "app/utils/hotkey_notation.h"

namespace {

// The modifiers the keyboard reports as held with this event applied.
QSet<QString> heldModifiers(const QKeyEvent& event) {
    Qt::KeyboardModifiers flags = event.modifiers();
    // X11 reports the state from before the event: apply the event's own modifier key.
    if (auto token = hotkey::modifierTokenForQtKey(event.key())) {
        Qt::KeyboardModifier flag = Qt::NoModifier;
        if (*token == u"control")
            flag = platform::qtSwapsControlAndMeta() ? Qt::MetaModifier : Qt::ControlModifier;
        if (*token == u"command")
            flag = platform::qtSwapsControlAndMeta() ? Qt::ControlModifier : Qt::MetaModifier;
        if (*token == u"option") flag = Qt::AltModifier;
        if (*token == u"shift") flag = Qt::ShiftModifier;
        if (event.type() == QEvent::KeyPress) {
            flags |= flag;
        } else {
            flags &= ~flag;
        }
    }
    QSet<QString> held;
    const bool swapped = platform::qtSwapsControlAndMeta();
    // The same swap is applied when reading the flags back, so the tokens match the mapping used
    // above.
    if (flags & (swapped ? Qt::MetaModifier : Qt::ControlModifier)) held.insert(QStringLiteral("control"));
    if (flags & (swapped ? Qt::ControlModifier : Qt::MetaModifier)) held.insert(QStringLiteral("command"));
    if (flags & Qt::AltModifier) held.insert(QStringLiteral("option"));
    if (flags & Qt::ShiftModifier) held.insert(QStringLiteral("shift"));
    return held;
}

bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Shift:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        // Lock keys are listed here so that pressing them is not flagged as an unsupported key.
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
        case Qt::Key_ScrollLock:
            return true;
        default:
            return false;
    }
}

}  // namespace

HotkeyCapture::Event HotkeyCapture::fromKeyEvent(const QKeyEvent& event) {
    Event result;
    // Auto-repeat is checked first, so a repeated press is never taken as a new down.
    result.kind = event.isAutoRepeat()                 ? Kind::repeat
                  : event.type() == QEvent::KeyRelease ? Kind::up
                                                       : Kind::down;
    result.held = heldModifiers(event);
    int key = event.key();
    // Super is the command key on X11; Qt may name it Super or Meta.
    if (key == Qt::Key_Super_L || key == Qt::Key_Super_R) key = Qt::Key_Meta;
    result.modifierToken = hotkey::modifierTokenForQtKey(key);
    // A modifier key yields a modifierToken and no keyToken; only other keys are looked up for a
    // keyToken.
    if (!result.modifierToken) {
        // Shift+1 arrives as "!": the hotkey is the physical "1" key.
        if (auto physical = platform::unshiftedQtKey(event.nativeScanCode())) key = *physical;
        result.keyToken = hotkey::keyTokenForQtKey(key);
        // unsupportedKey is set only for a key that has no token and is not a modifier or lock
        // key, Escape, 0 or Key_unknown.
        result.unsupportedKey = !result.keyToken && !isModifierKey(key) && key != Qt::Key_Escape &&
                                key != 0 && key != Qt::Key_unknown;
    }
    return result;
}

void HotkeyCapture::handle(const Event& event) {
    // Repeats are dropped, so holding a key down does not change the capture.
    if (event.kind == Kind::repeat) return;
    if (event.kind == Kind::down) {
        // The first press after a complete release starts a new gesture, clearing the previous
        // capture and the unsupported flag.
        if (_releasedAll) {
            _releasedAll = false;
            _pressedModifiers.clear();
            _capturedModifiers.reset();
            _capturedKey.reset();
            m_unsupported = false;
        }
        _heldModifiers = event.held;
        // _pressedModifiers only grows within a gesture. In the sequence Ctrl, Option, release
        // Option, K, the capture is Control+Option+K even though Option is up when K goes down.
        _pressedModifiers.unite(event.held);
        if (event.unsupportedKey) m_unsupported = true;
        if (event.keyToken) {
            // A supported key clears a flag set by an earlier unsupported one. A key pressed
            // before any modifier is tracked as held but captures nothing, and a later key
            // replaces an earlier capture.
            m_unsupported = false;
            _heldKey = event.keyToken;
            if (!_pressedModifiers.isEmpty()) {
                _capturedModifiers = _pressedModifiers;
                _capturedKey = event.keyToken;
            }
        }
        return;
    }
    _heldModifiers = event.held;
    if (event.keyToken && event.keyToken == _heldKey) _heldKey.reset();
    // The gesture ends once no modifier and no key is held.
    if (_heldModifiers.isEmpty() && !_heldKey) {
        // A gesture whose key the host cannot detect captures nothing, not its modifiers alone.
        if (!hasCombo() && !_pressedModifiers.isEmpty() && !m_unsupported) {
            // For example, pressing and releasing Ctrl and Shift with no key captures
            // Control+Shift alone; a combo already captured with a key is kept.
            _capturedModifiers = _pressedModifiers;
            _capturedKey.reset();
        }
        _releasedAll = true;
    }
}

QString HotkeyCapture::saveString() const {
    // With no combo the result is an empty string.
    if (!hasCombo()) return {};
    return hotkey::formatComboSave(*_capturedModifiers, _capturedKey);
}

QString HotkeyCapture::capturedHuman() const {
    if (!hasCombo()) return {};
    return hotkey::captureText(*_capturedModifiers, _capturedKey);
}

QString HotkeyCapture::heldHuman() const {
    // This reflects what is down right now, in the middle of a gesture too, independent of the
    // capture.
    return hotkey::captureText(_heldModifiers, _heldKey);
}
