/*
 * Turns the stored hotkey notation into the text a user reads, as PC words or as macOS symbols. A
 * modifier in any alias or case is lower-cased and folded to a canonical name through
 * canonicalNames. namesFor then gives its word, symbol and picker text, and canonicalRank uses the
 * same folding to sort words into canonicalModifiers order. In word style, key tokens go through
 * keyWord; in symbol style, they go through formatKeyDisplay. hotkeyText, combinationText and
 * captureText build whole hotkeys from these pieces.
 */
#include "app/utils/hotkey_display.h"

#include <QHash>
#include <algorithm>

#include "app/platform/key_event_platform.h"
#include "app/utils/hotkey_notation.h"

using namespace Qt::StringLiterals;

namespace hotkey {

namespace {

// The three texts of one modifier: modifierText picks word or symbol, and modifierChoiceText picks
// word or choice.
struct ModifierNames {
    QString word;    // Linux: the name printed on PC keyboards
    QString symbol;  // macOS
    QString choice;  // macOS: symbol and name, for pickers
};

// Stored modifier names and their aliases, lower case. "altgr" is not part of
// the notation, but AltGr counts as Option on X11, so it is shown by its name.
const QHash<QString, QString>& canonicalNames() {
    // Keys are lower case, so callers lower-case before looking up. "altgr" folds to "option" so
    // that canonicalRank sorts it with Alt, but namesFor catches it first so it keeps its own
    // word.
    static const QHash<QString, QString> names = {
        {u"control"_s, u"control"_s}, {u"ctrl"_s, u"control"_s}, {u"option"_s, u"option"_s},
        {u"alt"_s, u"option"_s},      {u"opt"_s, u"option"_s},   {u"altgr"_s, u"option"_s},
        {u"command"_s, u"command"_s}, {u"cmd"_s, u"command"_s},  {u"meta"_s, u"command"_s},
        {u"super"_s, u"command"_s},   {u"shift"_s, u"shift"_s},  {u"fn"_s, u"fn"_s},
        {u"function"_s, u"fn"_s},
    };
    return names;
}

// Returns none for a name that folds to nothing, and callers then fall back to other text. For
// example "Meta" becomes "meta", then "command", then Super / ⌘.
std::optional<ModifierNames> namesFor(const QString& storedModifier) {
    static const QHash<QString, ModifierNames> table = {
        {u"control"_s, {u"Ctrl"_s, u"⌃"_s, u"⌃ Control"_s}},
        {u"option"_s, {u"Alt"_s, u"⌥"_s, u"⌥ Option"_s}},
        {u"command"_s, {u"Super"_s, u"⌘"_s, u"⌘ Command"_s}},
        {u"shift"_s, {u"Shift"_s, u"⇧"_s, u"⇧ Shift"_s}},
        {u"fn"_s, {u"Fn"_s, u"fn"_s, u"🌐 Fn"_s}},
    };
    const QString name = storedModifier.toLower();
    // Checked before the alias table, which would fold "altgr" into "option" and show it as "Alt";
    // its symbols stay those of Option.
    if (name == u"altgr") return ModifierNames{u"AltGr"_s, u"⌥"_s, u"⌥ Option"_s};
    const auto canonical = canonicalNames().constFind(name);
    if (canonical == canonicalNames().constEnd()) return std::nullopt;
    return table.value(*canonical);
}

// An unknown name folds to an empty string, whose index is -1, so it ranks after the five known
// modifiers: "Shift" gives 3 and "foo" gives 5.
int canonicalRank(const QString& storedModifier) {
    const QString canonical = canonicalNames().value(storedModifier.toLower());
    const qsizetype rank = canonicalModifiers().indexOf(canonical);
    return rank < 0 ? int(canonicalModifiers().size()) : int(rank);
}

// Expects a lower-case token. A token missing from the table is upper-cased whole, so "f12" gives
// "F12", "k" gives "K" and "-" stays "-".
QString keyWord(const QString& token) {
    static const QHash<QString, QString> words = {
        {u"space"_s, u"Space"_s},
        {u"return"_s, u"Enter"_s},
        {u"enter"_s, u"Enter"_s},
        {u"tab"_s, u"Tab"_s},
        {u"escape"_s, u"Esc"_s},
        {u"esc"_s, u"Esc"_s},
        {u"backspace"_s, u"Backspace"_s},
        {u"delete"_s, u"Delete"_s},
        {u"up"_s, u"Up"_s},
        {u"down"_s, u"Down"_s},
        {u"left"_s, u"Left"_s},
        {u"right"_s, u"Right"_s},
    };
    const auto it = words.constFind(token);
    return it != words.constEnd() ? *it : token.toUpper();
}

}  // namespace

DisplayStyle platformDisplayStyle() {
    return platform::hotkeysShownAsSymbols() ? DisplayStyle::symbols : DisplayStyle::words;
}

QString ordinaryKeyAdvice() {
    if (!platform::hotkeyNeedsOrdinaryKey()) return {};
    return QStringLiteral(
        "On KDE the hotkey needs a non-modifier key: pick a key below (e.g. Ctrl+Alt+D), "
        "modifiers alone never fire.");
}

// An unknown name is upper-cased, so "foo" shows as "FOO".
QString modifierText(const QString& storedModifier, DisplayStyle style) {
    const auto names = namesFor(storedModifier);
    if (!names) return storedModifier.toUpper();
    return style == DisplayStyle::words ? names->word : names->symbol;
}

// Unlike modifierText, an unknown name is returned exactly as given.
QString modifierChoiceText(const QString& modifier, DisplayStyle style) {
    const auto names = namesFor(modifier);
    if (!names) return modifier;
    return style == DisplayStyle::words ? names->word : names->choice;
}

QString keyText(const QString& key, DisplayStyle style) {
    const QString token = key.toLower();
    return style == DisplayStyle::words ? keyWord(token) : formatKeyDisplay(token);
}

// In symbol style only space, return and tab get a symbol with a name. Every other token is
// upper-cased, so "up" gives "UP" and "enter" gives "ENTER".
QString keyChoiceText(const QString& key, DisplayStyle style) {
    const QString token = key.toLower();
    if (style == DisplayStyle::words) return keyWord(token);
    if (token == u"space") return u"␣ Space"_s;
    if (token == u"return") return u"↵ Return"_s;
    if (token == u"tab") return u"⇥ Tab"_s;
    return token.toUpper();
}

QString hotkeyText(const QStringList& storedModifiers, const std::optional<QString>& key,
                   DisplayStyle style) {
    // An empty key string counts as no key.
    const bool hasKey = key && !key->isEmpty();
    // Symbol style keeps the stored order and drops nothing, so ["command", "cmd"] gives "⌘⌘".
    if (style == DisplayStyle::symbols) {
        QString text;
        for (const QString& modifier : storedModifiers) text += modifierText(modifier, style);
        if (hasKey) text += keyText(*key, style);
        return text;
    }
    // Words read in the usual PC order whatever order they were picked in.
    QStringList ordered = storedModifiers;
    // A stable sort keeps the picked order among equal ranks, such as unknown names. For example
    // ["shift", "ctrl", "alt"] sorts to Ctrl, Alt, Shift and gives "Ctrl+Alt+Shift".
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const QString& a, const QString& b) { return canonicalRank(a) < canonicalRank(b); });
    QStringList parts;
    for (const QString& modifier : ordered) {
        const QString text = modifierText(modifier, style);
        // Duplicates are dropped by shown text, so "ctrl" and "control" appear once, while "alt"
        // and "altgr" show as both "Alt" and "AltGr".
        if (!parts.contains(text)) parts.append(text);
    }
    if (hasKey) parts.append(keyText(*key, style));
    return parts.join(u'+');
}

QString combinationText(const QString& combination, DisplayStyle style) {
    const auto parsed = parseHotkey(combination);
    // An empty string or one without a modifier does not parse, so "K" is shown as "K".
    if (!parsed) return combination;
    return hotkeyText(parsed->modifiers, parsed->key, style);
}

QString captureText(const QSet<QString>& modifiers, const std::optional<QString>& key, DisplayStyle style) {
    // Symbol style uses the notation's labels joined by " + " ("Ctrl + Option + K"), not symbols.
    if (style == DisplayStyle::symbols) return formatComboHuman(modifiers, key);
    QStringList parts;
    // Walking canonicalModifiers fixes the order and shows only canonical names; aliases or
    // unknown entries in the set are left out.
    for (const QString& modifier : canonicalModifiers()) {
        if (modifiers.contains(modifier)) parts.append(modifierText(modifier, style));
    }
    if (key && !key->isEmpty()) parts.append(keyText(*key, style));
    return parts.join(u" + "_s);
}

QString modifierNamesHint(DisplayStyle style) {
    return style == DisplayStyle::words ? u"Ctrl, Alt, Super, Shift"_s : u"Ctrl, Cmd, Option, Shift"_s;
}

}  // namespace hotkey
