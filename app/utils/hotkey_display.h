#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// How a hotkey reads on screen. The stored notation ("control", "option",
// "Ctrl+Option+K") stays the same everywhere; only the text a user reads
// follows the desktop: words on Linux (Ctrl, Alt, Super, Shift), the key
// symbols on macOS (⌃⌥⌘⇧).
namespace hotkey {

enum class DisplayStyle { words, symbols };

// The style of the platform the app runs on.
DisplayStyle platformDisplayStyle();

// Shown where a hotkey is chosen when a modifier-only one cannot fire in this
// session (platform::hotkeyNeedsOrdinaryKey), "" elsewhere.
QString ordinaryKeyAdvice();

// One stored modifier (any alias or case: "ctrl", "Option", "meta", "altgr")
// as shown inside a hotkey: "Ctrl" / "⌃". Unknown names show upper-cased.
QString modifierText(const QString& storedModifier, DisplayStyle style = platformDisplayStyle());

// A modifier as offered for choosing: "Alt" / "⌥ Option".
QString modifierChoiceText(const QString& modifier, DisplayStyle style = platformDisplayStyle());

// A key token inside a hotkey: "k" -> "K", "return" -> "Enter" / "↵".
QString keyText(const QString& key, DisplayStyle style = platformDisplayStyle());

// A key token as offered for choosing: "Enter" / "↵ Return", "K".
QString keyChoiceText(const QString& key, DisplayStyle style = platformDisplayStyle());

// A main hotkey: "Ctrl+Alt+K" (canonical order) / "⌃⌥K" (stored order).
QString hotkeyText(const QStringList& storedModifiers, const std::optional<QString>& key,
                   DisplayStyle style = platformDisplayStyle());

// A stored combination string ("Ctrl+Option+K"): "Ctrl+Alt+K" / "⌃⌥K".
// A string that does not parse is shown as it is.
QString combinationText(const QString& combination, DisplayStyle style = platformDisplayStyle());

// A hotkey while it is being captured: "Ctrl + Alt + K" / "Ctrl + Option + K".
QString captureText(const QSet<QString>& modifiers, const std::optional<QString>& key,
                    DisplayStyle style = platformDisplayStyle());

// The modifier names listed in capture hints: "Ctrl, Alt, Super, Shift".
QString modifierNamesHint(DisplayStyle style = platformDisplayStyle());

}  // namespace hotkey
