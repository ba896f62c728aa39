/*
 * Checks the text shown for hotkeys in two display styles, words such as Ctrl+Alt and symbols such
 * as ⌃⌥, with the running platform expected to use words. Main hotkeys are given as a stored
 * modifier list plus an optional key and read through hotkeyText. Mode hotkeys are whole
 * combination strings read through combinationText. The last table checks the picker labels for
 * single modifiers and keys, the text of a captured combination and the modifier hint, one row per
 * style.
 */
#include <QTest>

#include "app/utils/hotkey_display.h"

using namespace hotkey;

// Registering the enum lets it be a QTest column type and be read back with QFETCH.
Q_DECLARE_METATYPE(hotkey::DisplayStyle)

namespace {

// A null string means no key. An empty but non-null string is still passed as a key, and the
// "empty key is no key" row shows hotkeyText dropping it itself.
std::optional<QString> optionalKey(const QString& key) {
    return key.isNull() ? std::nullopt : std::optional<QString>(key);
}

}  // namespace

class TestHotkeyDisplay : public QObject {
    Q_OBJECT

private slots:
    // Passes only where platformDisplayStyle reports words, as on Linux.
    void linuxIsWords() { QCOMPARE(platformDisplayStyle(), DisplayStyle::words); }

    // Word text sorts modifiers into the order Ctrl, Alt, Super, Shift, Fn and drops repeats,
    // while symbol text keeps the stored order and repeats, as "fn⇧⌘⌥⌃" and "⌃⌃X" show. An unknown
    // modifier is upper-cased, placed after the known ones in words and left in place in symbols.
    // AltGr keeps its name in words but shares ⌥ in symbols, and delete and backspace share ⌫.
    void mainHotkey_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("symbols");
        QTest::newRow("default") << QStringList{"control", "option"} << QString() << "Ctrl+Alt"
                                 << "⌃⌥";
        QTest::newRow("every modifier, picked backwards")
            << QStringList{"fn", "shift", "command", "option", "control"} << QString()
            << "Ctrl+Alt+Super+Shift+Fn"
            << "fn⇧⌘⌥⌃";
        QTest::newRow("aliases in any case") << QStringList{"CTRL", "Alt", "meta", "function"} << "g"
                                             << "Ctrl+Alt+Super+Fn+G"
                                             << "⌃⌥⌘fnG";
        QTest::newRow("cmd and opt") << QStringList{"cmd", "opt"} << "k"
                                     << "Alt+Super+K"
                                     << "⌘⌥K";
        QTest::newRow("AltGr named as the key") << QStringList{"altgr", "shift"} << "a"
                                                << "AltGr+Shift+A"
                                                << "⌥⇧A";
        QTest::newRow("same modifier twice") << QStringList{"control", "ctrl"} << "x"
                                             << "Ctrl+X"
                                             << "⌃⌃X";
        QTest::newRow("unknown modifier") << QStringList{"hyper", "control"} << "k"
                                          << "Ctrl+HYPER+K"
                                          << "HYPER⌃K";
        QTest::newRow("space") << QStringList{"control"} << "space"
                               << "Ctrl+Space"
                               << "⌃␣";
        QTest::newRow("return") << QStringList{"control"} << "return"
                                << "Ctrl+Enter"
                                << "⌃↵";
        QTest::newRow("tab") << QStringList{"shift"} << "tab"
                             << "Shift+Tab"
                             << "⇧⇥";
        QTest::newRow("backspace") << QStringList{"control"} << "backspace"
                                   << "Ctrl+Backspace"
                                   << "⌃⌫";
        QTest::newRow("delete") << QStringList{"control"} << "delete"
                                << "Ctrl+Delete"
                                << "⌃⌫";
        QTest::newRow("escape") << QStringList{"control"} << "escape"
                                << "Ctrl+Esc"
                                << "⌃⎋";
        QTest::newRow("arrows") << QStringList{"option"} << "left"
                                << "Alt+Left"
                                << "⌥←";
        QTest::newRow("function key") << QStringList{"control"} << "f12"
                                      << "Ctrl+F12"
                                      << "⌃F12";
        QTest::newRow("digit") << QStringList{"control"} << "7"
                               << "Ctrl+7"
                               << "⌃7";
        QTest::newRow("backslash") << QStringList{"control"} << "\\"
                                   << "Ctrl+\\"
                                   << "⌃\\";
        QTest::newRow("key only") << QStringList{} << "k"
                                  << "K"
                                  << "K";
        QTest::newRow("empty key is no key") << QStringList{"shift"} << ""
                                             << "Shift"
                                             << "⇧";
        QTest::newRow("nothing") << QStringList{} << QString() << ""
                                 << "";
    }
    void mainHotkey() {
        QFETCH(QStringList, stored);
        QFETCH(QString, key);
        QFETCH(QString, words);
        QFETCH(QString, symbols);
        // Both styles are read from the same stored inputs, so each row fixes the pair of texts.
        QCOMPARE(hotkeyText(stored, optionalKey(key), DisplayStyle::words), words);
        QCOMPARE(hotkeyText(stored, optionalKey(key), DisplayStyle::symbols), symbols);
    }

    // Mode hotkeys are stored as combination strings in macOS labels; they read
    // the platform's way, and a string that does not parse is left alone.
    void combinations_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QString>("symbols");
        QTest::newRow("option") << "Ctrl+Option+G"
                                << "Ctrl+Alt+G"
                                << "⌃⌥G";
        QTest::newRow("cmd") << "Cmd+Shift+Space"
                             << "Super+Shift+Space"
                             << "⌘⇧␣";
        QTest::newRow("fn only") << "Fn"
                                 << "Fn"
                                 << "fn";
        QTest::newRow("spaces, lower case") << "ctrl + shift + k"
                                            << "Ctrl+Shift+K"
                                            << "⌃⇧K";
        // With no modifier, K is returned as given.
        QTest::newRow("no modifier") << "K"
                                     << "K"
                                     << "K";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void combinations() {
        QFETCH(QString, stored);
        QFETCH(QString, words);
        QFETCH(QString, symbols);
        QCOMPARE(combinationText(stored, DisplayStyle::words), words);
        QCOMPARE(combinationText(stored, DisplayStyle::symbols), symbols);
    }

    // Both rows feed the same tokens. The words style labels use plain names, while the symbols
    // style prefixes a glyph and uses Option, Command and Return, with altgr labelled as Option.
    // The capture text is in words joined by " + " in both styles, and the hint lists the same
    // four names in a different order per style.
    void choicesAndCapture_data() {
        QTest::addColumn<DisplayStyle>("style");
        QTest::addColumn<QStringList>("modifierChoices");
        QTest::addColumn<QStringList>("keyChoices");
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("hint");
        QTest::newRow("linux") << DisplayStyle::words
                               << QStringList{"Ctrl", "Alt", "Super", "Shift", "Fn", "AltGr"}
                               << QStringList{"Space", "Enter", "Tab", "K", "F5"}
                               << "Ctrl + Alt + Super + Enter"
                               << "Ctrl, Alt, Super, Shift";
        QTest::newRow("mac") << DisplayStyle::symbols << QStringList{"⌃ Control", "⌥ Option", "⌘ Command",
                                                                     "⇧ Shift",   "🌐 Fn",     "⌥ Option"}
                             << QStringList{"␣ Space", "↵ Return", "⇥ Tab", "K", "F5"}
                             << "Ctrl + Option + Cmd + Return"
                             << "Ctrl, Cmd, Option, Shift";
    }
    void choicesAndCapture() {
        QFETCH(DisplayStyle, style);
        QFETCH(QStringList, modifierChoices);
        QFETCH(QStringList, keyChoices);
        QFETCH(QString, capture);
        QFETCH(QString, hint);
        QStringList modifiers;
        // Tokens are fed in a fixed order, so the expected list lines up one label per token, with
        // altgr last.
        for (const char* m : {"control", "option", "command", "shift", "fn", "altgr"})
            modifiers << modifierChoiceText(QString::fromLatin1(m), style);
        QCOMPARE(modifiers, modifierChoices);
        QStringList keys;
        for (const char* k : {"space", "return", "tab", "k", "f5"})
            keys << keyChoiceText(QString::fromLatin1(k), style);
        QCOMPARE(keys, keyChoices);
        // Captured modifiers come as a set; the text keeps the canonical order.
        QCOMPARE(captureText({"command", "control", "option"}, QString("return"), style), capture);
        QCOMPARE(modifierNamesHint(style), hint);
    }
};

QTEST_GUILESS_MAIN(TestHotkeyDisplay)
#include "test_hotkey_display.moc"
