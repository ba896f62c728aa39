/*
 * Defines the stored hotkey notation: it parses combination strings into canonical modifiers and a
 * key, formats modifier sets back into strings, and maps Qt key codes to tokens. Most formatters
 * walk canonicalModifiers, so the output order does not depend on set iteration or pick order;
 * hotkeyDisplayString keeps the stored order instead. formatComboSave writes labels that
 * parseHotkey reads back as aliases: "Option" becomes "option", "Cmd" becomes "command" and
 * "Space" becomes "space". modifierTokenForQtKey and keyTokenForQtKey give canonical names and
 * tokens that formatComboSave can write.
 */
#include "app/utils/hotkey_notation.h"

#include <QHash>
#include <Qt>
#include <algorithm>

#include "app/platform/key_event_platform.h"
#include "app/utils/hotkey_display.h"

using namespace Qt::StringLiterals;

namespace hotkey {

namespace {

// Lower-case word of a combination string -> canonical modifier.
std::optional<QString> modifierForAlias(const QString& word) {
    // "altgr" and "super" are not in this table, so in a combination string such a part is taken
    // as the key, not as a modifier.
    static const QHash<QString, QString> aliases = {
        {QStringLiteral("ctrl"), QStringLiteral("control")},
        {QStringLiteral("control"), QStringLiteral("control")},
        {QStringLiteral("cmd"), QStringLiteral("command")},
        {QStringLiteral("command"), QStringLiteral("command")},
        {QStringLiteral("meta"), QStringLiteral("command")},
        {QStringLiteral("opt"), QStringLiteral("option")},
        {QStringLiteral("option"), QStringLiteral("option")},
        {QStringLiteral("alt"), QStringLiteral("option")},
        {QStringLiteral("shift"), QStringLiteral("shift")},
        {QStringLiteral("fn"), QStringLiteral("fn")},
        {QStringLiteral("function"), QStringLiteral("fn")},
    };
    const auto it = aliases.constFind(word);
    if (it == aliases.constEnd()) return std::nullopt;
    return *it;
}

// Only canonical names in the set are written, in canonical order, and an empty key counts as
// none. For example {shift, control} with "space" and "+" gives "Ctrl+Shift+Space".
QString formatCombo(const QSet<QString>& modifiers, const std::optional<QString>& key,
                    const QString& separator) {
    QStringList parts;
    for (const QString& modifier : canonicalModifiers()) {
        if (modifiers.contains(modifier)) parts.append(modifierLabel(modifier));
    }
    if (key && !key->isEmpty()) parts.append(displayKey(*key));
    return parts.join(separator);
}

}  // namespace

QString ParsedHotkey::toString() const {
    return QStringLiteral("ParsedHotkey(modifiers: [%1], key: %2)")
        .arg(modifiers.join(QStringLiteral(", ")), key.value_or(QStringLiteral("null")));
}

const QStringList& canonicalModifiers() {
    // Built once. The position in this list is the rank used by canonicalRank and the order every
    // canonical-order formatter follows.
    static const QStringList order = {QStringLiteral("control"), QStringLiteral("option"),
                                      QStringLiteral("command"), QStringLiteral("shift"),
                                      QStringLiteral("fn")};
    return order;
}

QString modifierLabel(const QString& modifier) {
    // The comparison is case-sensitive, so "Control" comes back unchanged.
    if (modifier == u"control") return QStringLiteral("Ctrl");
    if (modifier == u"option") return QStringLiteral("Option");
    if (modifier == u"command") return QStringLiteral("Cmd");
    if (modifier == u"shift") return QStringLiteral("Shift");
    if (modifier == u"fn") return QStringLiteral("Fn");
    return modifier;
}

QStringList defaultModifiers() {
    return {QStringLiteral("control"), QStringLiteral("option")};
}

// Trace: "ctrl + Shift + k + j" splits into "ctrl", "shift", "k" and "j", giving modifiers
// [control, shift] and key "k"; "j" is ignored. Empty parts, as in "ctrl++k", are skipped, and a
// lone "k" gives none.
std::optional<ParsedHotkey> parseHotkey(const QString& combination) {
    const QString trimmed = combination.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;

    ParsedHotkey result;
    for (const QString& rawPart : trimmed.split(QLatin1Char('+'))) {
        const QString part = rawPart.trimmed().toLower();
        if (part.isEmpty()) continue;
        if (const auto modifier = modifierForAlias(part)) {
            // Duplicates are dropped by canonical name, so "cmd+meta" gives a single "command".
            if (!result.modifiers.contains(*modifier)) result.modifiers.append(*modifier);
        } else if (!result.key) {
            result.key = part;
        }
    }
    // A hotkey needs at least one modifier; a bare key would fire on ordinary typing.
    if (result.modifiers.isEmpty()) return std::nullopt;
    return result;
}

QString formatComboSave(const QSet<QString>& modifiers, const std::optional<QString>& key) {
    return formatCombo(modifiers, key, QStringLiteral("+"));
}

QString formatComboHuman(const QSet<QString>& modifiers, const std::optional<QString>& key) {
    return formatCombo(modifiers, key, QStringLiteral(" + "));
}

QString displayKey(const QString& key) {
    // An empty key stays empty and one character is upper-cased. Longer keys get only their first
    // letter raised: "f12" gives "F12" and "space" gives "Space".
    if (key.size() <= 1) return key.toUpper();
    return key.left(1).toUpper() + key.mid(1);
}

QString formatKeyDisplay(const QString& key) {
    static const QHash<QString, QString> symbols = {
        {QStringLiteral("space"), QStringLiteral("␣")},  {QStringLiteral("return"), QStringLiteral("↵")},
        {QStringLiteral("enter"), QStringLiteral("↵")},  {QStringLiteral("tab"), QStringLiteral("⇥")},
        {QStringLiteral("escape"), QStringLiteral("⎋")}, {QStringLiteral("esc"), QStringLiteral("⎋")},
        {QStringLiteral("delete"), QStringLiteral("⌫")}, {QStringLiteral("backspace"), QStringLiteral("⌫")},
        {QStringLiteral("up"), QStringLiteral("↑")},     {QStringLiteral("down"), QStringLiteral("↓")},
        {QStringLiteral("left"), QStringLiteral("←")},   {QStringLiteral("right"), QStringLiteral("→")},
    };
    // The token is lower-cased, so "Return" also maps. A token missing from the table is
    // upper-cased whole: "f5" gives "F5".
    const QString token = key.toLower();
    const auto it = symbols.constFind(token);
    return it != symbols.constEnd() ? *it : token.toUpper();
}

QString hotkeyDisplayString(const QStringList& storedModifiers, const std::optional<QString>& key) {
    QString text;
    // Each modifier goes through the display file's symbol text in stored order. For example
    // ["command", "shift"] with "k" gives "⌘⇧K".
    for (const QString& modifier : storedModifiers) text += modifierText(modifier, DisplayStyle::symbols);
    if (key) text += formatKeyDisplay(*key);
    return text;
}

QString defaultHotkeyDisplay(const QStringList& storedModifiers, const std::optional<QString>& key) {
    // The alias groups below are tested in canonical order, so each modifier appears once whatever
    // its spelling. Labels and key use modifierLabel and displayKey as formatComboSave does, so
    // ["Alt", "ctrl"] with "k" gives "Ctrl+Option+K".
    QSet<QString> stored;
    for (const QString& modifier : storedModifiers) stored.insert(modifier.toLower());
    const auto has = [&stored](const QStringList& names) {
        return std::any_of(names.begin(), names.end(),
                           [&stored](const QString& n) { return stored.contains(n); });
    };

    QStringList parts;
    // "opt" is deliberately not accepted here.
    if (has({u"control"_s, u"ctrl"_s})) parts.append(modifierLabel(QStringLiteral("control")));
    if (has({u"option"_s, u"alt"_s})) parts.append(modifierLabel(QStringLiteral("option")));
    if (has({u"command"_s, u"cmd"_s, u"meta"_s})) parts.append(modifierLabel(QStringLiteral("command")));
    if (has({u"shift"_s})) parts.append(modifierLabel(QStringLiteral("shift")));
    if (has({u"fn"_s, u"function"_s})) parts.append(modifierLabel(QStringLiteral("fn")));
    if (key && !key->isEmpty()) parts.append(displayKey(*key));
    return parts.join(QLatin1Char('+'));
}

std::optional<QString> keyTokenForQtKey(int qtKey) {
    // Letters, digits and F1 to F12 are mapped by offset within Qt's key ranges: Key_C gives 'a' +
    // 2, which is "c", and Key_F10 gives "f10". F13 and higher, like Escape, reach the default and
    // give none.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return QString(QChar(u'a' + (qtKey - Qt::Key_A)));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return QString(QChar(u'0' + (qtKey - Qt::Key_0)));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return QStringLiteral("f%1").arg(qtKey - Qt::Key_F1 + 1);

    switch (qtKey) {
        case Qt::Key_Space:
            return QStringLiteral("space");
        case Qt::Key_Return:
        case Qt::Key_Enter:  // keypad Enter
            // Main Return and keypad Enter share one token.
            return QStringLiteral("return");
        case Qt::Key_Tab:
        case Qt::Key_Backtab:  // Qt's name for Tab pressed with Shift
            return QStringLiteral("tab");
        case Qt::Key_Up:
            return QStringLiteral("up");
        case Qt::Key_Down:
            return QStringLiteral("down");
        case Qt::Key_Left:
            return QStringLiteral("left");
        case Qt::Key_Right:
            return QStringLiteral("right");
        case Qt::Key_Backspace:
            return QStringLiteral("backspace");
        case Qt::Key_Delete:
            return QStringLiteral("delete");
        case Qt::Key_Minus:
            return QStringLiteral("-");
        case Qt::Key_Equal:
            return QStringLiteral("=");
        case Qt::Key_BracketLeft:
            return QStringLiteral("[");
        case Qt::Key_BracketRight:
            return QStringLiteral("]");
        case Qt::Key_Backslash:
            return QStringLiteral("\\");
        case Qt::Key_Semicolon:
            return QStringLiteral(";");
        case Qt::Key_Apostrophe:
            return QStringLiteral("'");
        case Qt::Key_Comma:
            return QStringLiteral(",");
        case Qt::Key_Period:
            return QStringLiteral(".");
        case Qt::Key_Slash:
            return QStringLiteral("/");
        case Qt::Key_QuoteLeft:
            return QStringLiteral("`");
        default:
            return std::nullopt;
    }
}

std::optional<QString> modifierTokenForQtKey(int qtKey, std::optional<bool> swapsControlAndMeta) {
    // The platform is asked only when the caller passes no value. When swapped, Key_Control gives
    // "command" and Key_Meta gives "control".
    const bool swapped = swapsControlAndMeta.value_or(platform::qtSwapsControlAndMeta());
    switch (qtKey) {
        case Qt::Key_Control:
            return swapped ? QStringLiteral("command") : QStringLiteral("control");
        case Qt::Key_Meta:
            return swapped ? QStringLiteral("control") : QStringLiteral("command");
        // The Super (Windows) keys are what X11 reports for Command's place.
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return QStringLiteral("command");
        // On many layouts the right Alt key arrives as AltGr; sides are not told apart.
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return QStringLiteral("option");
        case Qt::Key_Shift:
            return QStringLiteral("shift");
        default:
            return std::nullopt;
    }
}

}  // namespace hotkey
