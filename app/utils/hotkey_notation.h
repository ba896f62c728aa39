#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// How hotkeys are written down, parsed and shown.
//
// A hotkey is a set of modifiers ("control", "option", "command", "shift",
// "fn") with at most one key token ("a".."z", "0".."9", "f1".."f12", "space",
// "return", "tab", "up", "down", "left", "right", "backspace", "delete" and
// the punctuation tokens - = [ ] \ ; ' , . / `).
//
// Two stored forms exist: the main hotkey as a list of modifier names plus a
// key token, and a mode hotkey as one combination string such as
// "Ctrl+Shift+K" (labels in canonical order, then the key, joined with "+").
namespace hotkey {

// Result of parsing a combination string.
struct ParsedHotkey {
    // Canonical modifier names, without duplicates, in order of first appearance.
    QStringList modifiers;
    // Lower-case key token, or none for a modifier-only hotkey.
    std::optional<QString> key;

    // "ParsedHotkey(modifiers: [control, shift], key: k)"; no key prints as "null".
    QString toString() const;

    bool operator==(const ParsedHotkey&) const = default;
};

// Modifier names in canonical order: control, option, command, shift, fn.
const QStringList& canonicalModifiers();

// "Ctrl", "Option", "Cmd", "Shift", "Fn" for a canonical name; the name itself otherwise.
QString modifierLabel(const QString& modifier);

// The main hotkey when the user has chosen none: Control+Option held together.
QStringList defaultModifiers();

// Parses a combination string ("ctrl + shift + k", "Cmd+Option+Space").
// Modifier aliases (ctrl, cmd, meta, opt, alt, function, ...) are accepted in
// any case; the first other part is the key and later ones are ignored. A
// string without any modifier gives none. The key is not checked against the
// token vocabulary.
std::optional<ParsedHotkey> parseHotkey(const QString& combination);

// The combination string to store for a set of canonical modifiers and a key:
// "Ctrl+Shift+Space". An empty set without a key gives "".
QString formatComboSave(const QSet<QString>& modifiers, const std::optional<QString>& key);

// The same with " + " between the parts, shown while a hotkey is captured.
QString formatComboHuman(const QSet<QString>& modifiers, const std::optional<QString>& key);

// Key token as shown in a combination: "k" -> "K", "space" -> "Space", "f12" -> "F12".
QString displayKey(const QString& key);

// Symbol for a key token: "space" -> "␣", "return" -> "↵", "k" -> "K", ...
QString formatKeyDisplay(const QString& key);

// The main hotkey in symbol form, modifiers in stored order: "⌘⇧K", "⌃⌥".
QString hotkeyDisplayString(const QStringList& storedModifiers, const std::optional<QString>& key);

// The main hotkey in combination form, modifiers in canonical order
// ("Ctrl+Option"), comparable case-insensitively with a mode's combination string.
QString defaultHotkeyDisplay(const QStringList& storedModifiers, const std::optional<QString>& key);

// Capture: the key token for a Qt::Key from a key event, or none for keys a
// hotkey cannot use (Escape among them).
std::optional<QString> keyTokenForQtKey(int qtKey);

// Capture: the modifier name for a Qt::Key, or none when it is not a modifier.
// Left and right keys are not told apart. Qt on macOS reports the Command key
// as Key_Control and Control as Key_Meta; `swapsControlAndMeta` defaults to
// what the running platform does. Qt has no key code for Fn, so "fn" never
// comes from a key event (X11 does not see the Fn key at all).
std::optional<QString> modifierTokenForQtKey(int qtKey,
                                             std::optional<bool> swapsControlAndMeta = std::nullopt);

}  // namespace hotkey
