/*
 * Checks the hotkey notation helpers. They parse a combination string into modifier tokens and an
 * optional key, produce the saved and human-readable formats and read them back, and give key
 * display and the symbol and combination display forms. They also map Qt key codes to key and
 * modifier tokens. Data rows carry "no key" as a null QString converted with optionalKey, and
 * modifier sets for the formatters are built with toSet. The last table also checks that the
 * platform's Control/Meta swap decides the result when no swap flag is given.
 */
#include <QTest>

#include "app/platform/key_event_platform.h"
#include "app/utils/hotkey_notation.h"

using namespace hotkey;

namespace {

// A null QString in a data row stands for "no key".
std::optional<QString> optionalKey(const QString& key) {
    return key.isNull() ? std::nullopt : std::optional<QString>(key);
}

// The formatters take a set, so the order written in a row cannot reach the output; any order in
// the expected text comes from the formatter.
QSet<QString> toSet(const QStringList& list) {
    return QSet<QString>(list.begin(), list.end());
}

}  // namespace

class TestHotkeyNotation : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void textForm();
    void formatCombo_data();
    void formatCombo();
    void savedComboParsesBack();
    void displayKey_data();
    void displayKey();
    void symbolForm_data();
    void symbolForm();
    void combinationForm_data();
    void combinationForm();
    void keyTokens_data();
    void keyTokens();
    void modifierTokens_data();
    void modifierTokens();
};

// clang-format off
void TestHotkeyNotation::parse_data() {
    // Parts are split on '+', trimmed and lower-cased, and aliases merge into control, option,
    // command, shift and fn, kept in input order without repeats. The first non-modifier part is
    // the key and later ones are ignored. A string is valid only with at least one modifier, with
    // or without a key.
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("modifiers");
    QTest::addColumn<QString>("key");

    QTest::newRow("spaced") << "ctrl + shift + k" << true << QStringList{"control", "shift"} << "k";
    QTest::newRow("order kept") << "Shift+Ctrl+K" << true << QStringList{"shift", "control"} << "k";
    QTest::newRow("aliases merge") << "Cmd+Meta+A" << true << QStringList{"command"} << "a";
    QTest::newRow("second key ignored") << "Ctrl+A+B" << true << QStringList{"control"} << "a";
    QTest::newRow("key before modifier") << "A+Ctrl" << true << QStringList{"control"} << "a";
    QTest::newRow("all aliases") << "function+ALT+opt+Control+command+F5" << true
                                 << QStringList{"fn", "option", "control", "command"} << "f5";
    QTest::newRow("outer white space") << "  Option + Space " << true << QStringList{"option"} << "space";
    // Splitting "Ctrl++=" gives Ctrl, an empty part and =. The empty part is dropped, which also
    // means + itself can never be the key.
    QTest::newRow("empty part dropped") << "Ctrl++=" << true << QStringList{"control"} << "=";
    QTest::newRow("modifiers only") << "Ctrl+Shift" << true << QStringList{"control", "shift"} << QString();
    QTest::newRow("fn alone") << "Fn" << true << QStringList{"fn"} << QString();
    QTest::newRow("unknown key kept") << "Ctrl+PageUp" << true << QStringList{"control"} << "pageup";
    // A key alone is refused, since no modifier is present.
    QTest::newRow("no modifier") << "K" << false << QStringList() << QString();
    QTest::newRow("empty") << "" << false << QStringList() << QString();
    QTest::newRow("blank") << "   " << false << QStringList() << QString();
    QTest::newRow("plus only") << "+" << false << QStringList() << QString();
    QTest::newRow("pluses and spaces") << " + + " << false << QStringList() << QString();
}
// clang-format on

void TestHotkeyNotation::parse() {
    QFETCH(QString, input);
    QFETCH(bool, valid);
    QFETCH(QStringList, modifiers);
    QFETCH(QString, key);

    const auto parsed = parseHotkey(input);
    QCOMPARE(parsed.has_value(), valid);
    // Invalid rows stop here, since parsed holds no value to compare.
    if (!valid) return;
    QCOMPARE(parsed->modifiers, modifiers);
    QCOMPARE(parsed->key, optionalKey(key));
}

void TestHotkeyNotation::textForm() {
    // A missing key prints as null in the text form.
    QCOMPARE(parseHotkey("Ctrl+Shift+K")->toString(), "ParsedHotkey(modifiers: [control, shift], key: k)");
    QCOMPARE(parseHotkey("Fn")->toString(), "ParsedHotkey(modifiers: [fn], key: null)");
}

// clang-format off
void TestHotkeyNotation::formatCombo_data() {
    // Saved text joins with '+' and human text with " + ", both in the order Ctrl, Option, Cmd,
    // Shift, Fn, with the key shown through displayKey. An empty set and no key give an empty
    // string.
    QTest::addColumn<QStringList>("modifiers");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("human");

    QTest::newRow("canonical order") << QStringList{"shift", "control"} << "space" << "Ctrl+Shift+Space"
                                     << "Ctrl + Shift + Space";
    QTest::newRow("every modifier") << QStringList{"fn", "shift", "command", "option", "control"} << "k"
                                    << "Ctrl+Option+Cmd+Shift+Fn+K" << "Ctrl + Option + Cmd + Shift + Fn + K";
    QTest::newRow("function key") << QStringList{"control"} << "f5" << "Ctrl+F5" << "Ctrl + F5";
    QTest::newRow("backslash") << QStringList{"command"} << "\\" << "Cmd+\\" << "Cmd + \\";
    QTest::newRow("no key") << QStringList{"option", "control"} << QString() << "Ctrl+Option" << "Ctrl + Option";
    QTest::newRow("key only") << QStringList() << "k" << "K" << "K";
    QTest::newRow("nothing") << QStringList() << QString() << "" << "";
}
// clang-format on

void TestHotkeyNotation::formatCombo() {
    QFETCH(QStringList, modifiers);
    QFETCH(QString, key);
    QFETCH(QString, saved);
    QFETCH(QString, human);
    QCOMPARE(formatComboSave(toSet(modifiers), optionalKey(key)), saved);
    QCOMPARE(formatComboHuman(toSet(modifiers), optionalKey(key)), human);
}

// Whatever the capture writes must read back as the same hotkey, for every key token.
void TestHotkeyNotation::savedComboParsesBack() {
    // The 68 tokens are the 20 named and punctuation keys listed, 26 letters, 10 digits and f1 to
    // f12. Punctuation such as '-', '=' and '\' must not upset the split on '+'.
    QStringList tokens = {"space",     "return", "tab", "up", "down", "left", "right",
                          "backspace", "delete", "-",   "=",  "[",    "]",    "\\",
                          ";",         "'",      ",",   ".",  "/",    "`"};
    for (char c = 'a'; c <= 'z'; ++c) tokens.append(QString(QChar(c)));
    for (char c = '0'; c <= '9'; ++c) tokens.append(QString(QChar(c)));
    for (int i = 1; i <= 12; ++i) tokens.append(QStringLiteral("f%1").arg(i));

    const QSet<QString> modifiers = {"shift", "command", "control"};
    for (const QString& token : tokens) {
        const QString saved = formatComboSave(modifiers, token);
        const auto parsed = parseHotkey(saved);
        QVERIFY2(parsed.has_value(), qPrintable(saved));
        // The set saves in the order Ctrl, Cmd, Shift, so parsing returns the modifiers in that
        // order whatever the set's own iteration order.
        QCOMPARE(parsed->modifiers, QStringList({"control", "command", "shift"}));
        QCOMPARE(parsed->key, std::optional<QString>(token));
    }
}

// clang-format off
void TestHotkeyNotation::displayKey_data() {
    // Only the first character is upper-cased and the rest kept, so backSpace becomes BackSpace;
    // non-letters and the empty token pass through.
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected");
    QTest::newRow("letter") << "k" << "K";
    QTest::newRow("digit") << "1" << "1";
    QTest::newRow("word") << "space" << "Space";
    QTest::newRow("function key") << "f12" << "F12";
    QTest::newRow("rest unchanged") << "backSpace" << "BackSpace";
    QTest::newRow("backslash") << "\\" << "\\";
    QTest::newRow("empty") << "" << "";
}
// clang-format on

void TestHotkeyNotation::displayKey() {
    QFETCH(QString, token);
    QFETCH(QString, expected);
    QCOMPARE(hotkey::displayKey(token), expected);
}

// clang-format off
void TestHotkeyNotation::symbolForm_data() {
    // Symbol form keeps the stored order, reads aliases in any case and upper-cases unknown
    // modifiers. return and Enter both give ↵, esc gives ⎋, and delete and backspace share ⌫.
    QTest::addColumn<QStringList>("modifiers");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // defaultModifiers renders as ⌃⌥ here and as Ctrl+Option in the combination form.
    QTest::newRow("default") << defaultModifiers() << QString() << "⌃⌥";
    QTest::newRow("letter") << QStringList{"command", "shift"} << "k" << "⌘⇧K";
    QTest::newRow("return") << QStringList{"command", "shift"} << "return" << "⌘⇧↵";
    QTest::newRow("stored order, aliases") << QStringList{"Shift", "ALT", "ctrl", "meta", "function"} << "space"
                                           << "⇧⌥⌃⌘fn␣";
    QTest::newRow("unknown modifier") << QStringList{"hyper"} << QString() << "HYPER";
    QTest::newRow("enter") << QStringList{"cmd"} << "Enter" << "⌘↵";
    QTest::newRow("tab") << QStringList{"control"} << "tab" << "⌃⇥";
    QTest::newRow("escape") << QStringList{"control"} << "esc" << "⌃⎋";
    QTest::newRow("delete") << QStringList{"control"} << "delete" << "⌃⌫";
    QTest::newRow("backspace") << QStringList{"control"} << "backspace" << "⌃⌫";
    QTest::newRow("arrows") << QStringList{"option"} << "left" << "⌥←";
    QTest::newRow("function key") << QStringList{"option"} << "f5" << "⌥F5";
    QTest::newRow("backslash") << QStringList{"option"} << "\\" << "⌥\\";
}
// clang-format on

void TestHotkeyNotation::symbolForm() {
    QFETCH(QStringList, modifiers);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(hotkeyDisplayString(modifiers, optionalKey(key)), expected);
}

// clang-format off
void TestHotkeyNotation::combinationForm_data() {
    // Combination form sorts modifiers into the order Ctrl, Option, Cmd, Shift, Fn, drops unknown
    // ones rather than upper-casing them, and leaves out an empty key.
    QTest::addColumn<QStringList>("modifiers");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("default") << defaultModifiers() << QString() << "Ctrl+Option";
    QTest::newRow("canonical order from aliases") << QStringList{"alt", "ctrl"} << QString() << "Ctrl+Option";
    // opt is dropped here although parseHotkey accepts it as option, so only Shift and the key
    // remain.
    QTest::newRow("opt is not an alias here") << QStringList{"opt", "shift"} << "k" << "Shift+K";
    QTest::newRow("upper-case aliases") << QStringList{"Function", "META"} << "space" << "Cmd+Fn+Space";
    QTest::newRow("empty key") << QStringList{"control"} << "" << "Ctrl";
    QTest::newRow("function key") << QStringList{"cmd"} << "f12" << "Cmd+F12";
    QTest::newRow("unknown modifier dropped") << QStringList{"hyper", "control"} << "\\" << "Ctrl+\\";
}
// clang-format on

void TestHotkeyNotation::combinationForm() {
    QFETCH(QStringList, modifiers);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QCOMPARE(defaultHotkeyDisplay(modifiers, optionalKey(key)), expected);
}

void TestHotkeyNotation::keyTokens_data() {
    // Return and Enter both map to return, and Tab and Backtab to tab. Keys outside the capture
    // set, including Escape, F13 and the modifier keys themselves, give no token.
    QTest::addColumn<int>("qtKey");
    QTest::addColumn<QString>("token");

    const QList<QPair<int, QString>> rows = {
        {Qt::Key_A, "a"},
        {Qt::Key_Z, "z"},
        {Qt::Key_0, "0"},
        {Qt::Key_9, "9"},
        {Qt::Key_F1, "f1"},
        {Qt::Key_F12, "f12"},
        {Qt::Key_Space, "space"},
        {Qt::Key_Return, "return"},
        {Qt::Key_Enter, "return"},
        {Qt::Key_Tab, "tab"},
        {Qt::Key_Backtab, "tab"},
        {Qt::Key_Up, "up"},
        {Qt::Key_Down, "down"},
        {Qt::Key_Left, "left"},
        {Qt::Key_Right, "right"},
        {Qt::Key_Backspace, "backspace"},
        {Qt::Key_Delete, "delete"},
        {Qt::Key_Minus, "-"},
        {Qt::Key_Equal, "="},
        {Qt::Key_BracketLeft, "["},
        {Qt::Key_BracketRight, "]"},
        {Qt::Key_Backslash, "\\"},
        {Qt::Key_Semicolon, ";"},
        {Qt::Key_Apostrophe, "'"},
        {Qt::Key_Comma, ","},
        {Qt::Key_Period, "."},
        {Qt::Key_Slash, "/"},
        {Qt::Key_QuoteLeft, "`"},
        {Qt::Key_F13, QString()},
        {Qt::Key_Escape, QString()},
        {Qt::Key_Home, QString()},
        {Qt::Key_Exclam, QString()},
        {Qt::Key_Control, QString()},
        {Qt::Key_Shift, QString()},
        {Qt::Key_unknown, QString()},
    };
    for (const auto& [qtKey, token] : rows) {
        // Row names carry the key code in hex, which keeps them distinct even where two keys share
        // a token.
        QTest::addRow("0x%x %s", qtKey, token.isNull() ? "none" : qPrintable(token)) << qtKey << token;
    }
}

void TestHotkeyNotation::keyTokens() {
    QFETCH(int, qtKey);
    QFETCH(QString, token);
    QCOMPARE(keyTokenForQtKey(qtKey), optionalKey(token));
}

// clang-format off
void TestHotkeyNotation::modifierTokens_data() {
    QTest::addColumn<int>("qtKey");
    // swapped exchanges only Control and Meta, so Control gives command and Meta gives control.
    // Both Super keys always give command, Alt and AltGr give option, Shift is unaffected, and
    // non-modifiers give none.
    QTest::addColumn<bool>("swapped");
    QTest::addColumn<QString>("token");

    QTest::newRow("control") << int(Qt::Key_Control) << false << "control";
    QTest::newRow("control, swapped") << int(Qt::Key_Control) << true << "command";
    QTest::newRow("meta") << int(Qt::Key_Meta) << false << "command";
    QTest::newRow("meta, swapped") << int(Qt::Key_Meta) << true << "control";
    QTest::newRow("left super") << int(Qt::Key_Super_L) << false << "command";
    QTest::newRow("right super, swapped") << int(Qt::Key_Super_R) << true << "command";
    QTest::newRow("alt") << int(Qt::Key_Alt) << false << "option";
    QTest::newRow("altgr, swapped") << int(Qt::Key_AltGr) << true << "option";
    QTest::newRow("shift") << int(Qt::Key_Shift) << false << "shift";
    QTest::newRow("shift, swapped") << int(Qt::Key_Shift) << true << "shift";
    QTest::newRow("caps lock") << int(Qt::Key_CapsLock) << false << QString();
    QTest::newRow("letter") << int(Qt::Key_A) << true << QString();
}
// clang-format on

void TestHotkeyNotation::modifierTokens() {
    QFETCH(int, qtKey);
    QFETCH(bool, swapped);
    QFETCH(QString, token);
    // The call without a flag is checked only on rows whose flag equals the running platform's
    // swap, since the other rows describe the opposite mapping.
    QCOMPARE(modifierTokenForQtKey(qtKey, swapped), optionalKey(token));
    // Without an explicit flag the running platform decides.
    if (swapped == platform::qtSwapsControlAndMeta())
        QCOMPARE(modifierTokenForQtKey(qtKey), optionalKey(token));
}

QTEST_GUILESS_MAIN(TestHotkeyNotation)
#include "test_hotkey_notation.moc"
