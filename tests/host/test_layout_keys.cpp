// Which keys of the user's layout type which characters on KWin (its fake input
// presses keys of the current layout), and which runs of a text go by paste.
#include <xkbcommon/xkbcommon.h>

#include <QTest>

#include "host/platform/wayland/layout_keys.h"

using host::TypingStep;
using host::wayland::LayoutKey;
using host::wayland::LayoutKeys;
using host::wayland::TypingSegment;

namespace {

// evdev codes
constexpr quint32 kShift = 42;
// Right Alt's evdev code, which the "de" row for '@' expects as its only modifier, as kShift is
// the only one for a capital on "us".
constexpr quint32 kAltGr = 100;

// A keymap from the evdev rules, pc105 model and the named layout, with no variant or options;
// XKB_CONTEXT_NO_ENVIRONMENT_NAMES keeps XKB_DEFAULT_* variables from changing what is built.
LayoutKeys layout(const char* name) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", name, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    LayoutKeys keys(keymap);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return keys;
}

// The code point becomes a keysym first, and each call compiles a fresh keymap for the layout.
std::optional<LayoutKey> keyOn(const char* name, char32_t character) {
    return layout(name).keyFor(xkb_utf32_to_keysym(character));
}

}  // namespace

class TestLayoutKeys : public QObject {
    Q_OBJECT

private slots:
    // code is the evdev code of the key: 'A' on "us" is key 30, the 'a' key, with Shift; "de" z is
    // 21, the key where "us" has y. Rows that are not typable carry 0 and no modifiers, which are
    // never compared.
    void charactersMapToKeysOfTheLayout_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<uint>("character");
        QTest::addColumn<bool>("typable");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QList<quint32>>("modifiers");
        QTest::newRow("us a") << "us" << uint('a') << true << 30u << QList<quint32>{};
        QTest::newRow("us A") << "us" << uint('A') << true << 30u << QList<quint32>{kShift};
        QTest::newRow("us space") << "us" << uint(' ') << true << 57u << QList<quint32>{};
        QTest::newRow("us ß is not there") << "us" << uint(U'ß') << false << 0u << QList<quint32>{};
        QTest::newRow("de ß") << "de" << uint(U'ß') << true << 12u << QList<quint32>{};
        QTest::newRow("de z on the y key") << "de" << uint('z') << true << 21u << QList<quint32>{};
        QTest::newRow("de @ needs AltGr") << "de" << uint('@') << true << 16u << QList<quint32>{kAltGr};
        QTest::newRow("de ï is not there") << "de" << uint(U'ï') << false << 0u << QList<quint32>{};
        QTest::newRow("de 日 is not there") << "de" << uint(U'日') << false << 0u << QList<quint32>{};
    }
    void charactersMapToKeysOfTheLayout() {
        QFETCH(QString, layout);
        QFETCH(uint, character);
        QFETCH(bool, typable);
        QFETCH(uint, code);
        QFETCH(QList<quint32>, modifiers);
        const auto key = keyOn(layout.toLatin1().constData(), char32_t(character));
        QCOMPARE(key.has_value(), typable);
        if (typable) QCOMPARE(*key, (LayoutKey{code, modifiers}));
    }

    // Steps flagged true with no text stand for Return. Typable steps are grouped, and untypable
    // ones become paste segments (true): S p a typed, ß pasted, space typed, 日本 pasted as one run
    // of two steps, Return typed alone, é pasted, x typed.
    void returnIsTypedAndUntypableRunsArePasted() {
        const LayoutKeys us = layout("us");
        const QList<TypingStep> steps = {{false, "S"},       {false, "p"},  {false, "a"},  {false, "ß"},
                                         {false, " "},       {false, "日"}, {false, "本"}, {true, {}},
                                         {false, "e\u0301"}, {false, "x"}};
        const QList<TypingSegment> expected = {
            {false, steps.mid(0, 3)},
            {true, steps.mid(3, 1)},
            {false, steps.mid(4, 1)},
            {true, steps.mid(5, 2)},
            {false, steps.mid(7, 1)},
            // A character with a combining mark is pasted whole.
            {true, steps.mid(8, 1)},
            {false, steps.mid(9, 1)},
        };
        QCOMPARE(host::wayland::segmentsFor(steps, us), expected);
    }
};

// Only xkbcommon is used, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestLayoutKeys)
#include "test_layout_keys.moc"
