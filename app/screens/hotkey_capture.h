#pragma once

#include <QSet>
#include <QString>
#include <optional>

class QKeyEvent;

// Turns key events into a hotkey combination, gesture by gesture: a key is
// captured at its key-down together with every modifier pressed since the
// gesture began; modifiers alone are captured when the last key is released;
// the next key-down after a full release starts a new gesture.
class HotkeyCapture {
public:
    enum class Kind { down, up, repeat };

    // One key event: the modifier set held now (the event applied), and the
    // event's modifier token or, when it is none, its key token.
    struct Event {
        Kind kind = Kind::down;
        QSet<QString> held;
        std::optional<QString> modifierToken;
        std::optional<QString> keyToken;
        // A non-modifier key outside the hotkey vocabulary (Home, F13, Caps Lock).
        bool unsupportedKey = false;
    };

    // Reads a Qt key event: the physical key behind a shifted symbol, the
    // modifiers held. Escape and repeats are reported as they are.
    static Event fromKeyEvent(const QKeyEvent& event);

    void handle(const Event& event);
    void reset() { *this = HotkeyCapture(); }

    bool hasCombo() const { return _capturedModifiers && !_capturedModifiers->isEmpty(); }
    // "Ctrl+Shift+K" of the capture, "" without one.
    QString saveString() const;
    // "Ctrl + Shift + K" of the capture / of what is held now.
    QString capturedHuman() const;
    QString heldHuman() const;
    bool isHolding() const { return !_heldModifiers.isEmpty() || _heldKey.has_value(); }
    // Set once a key that cannot be part of a hotkey was pressed in this gesture;
    // such a gesture captures nothing.
    bool unsupportedKeyPressed() const { return m_unsupported; }

    QSet<QString> _heldModifiers;
    std::optional<QString> _heldKey;
    QSet<QString> _pressedModifiers;
    std::optional<QSet<QString>> _capturedModifiers;
    std::optional<QString> _capturedKey;
    bool _releasedAll = false;

private:
    bool m_unsupported = false;
};
