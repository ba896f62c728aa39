/*
 * Tests the hotkey monitor through hosttest::Harness. The fake platform (h.fake) feeds simulated
 * flag changes and key events to the monitor, and the delegate records each callback as a string
 * in h.callbacks, including the text passed with a release. Each test sets the main hotkey and any
 * mode hotkeys, enables monitoring, feeds events, calls settle, and then compares the recorded
 * strings. The table-driven sequences test writes its events in a small text notation decoded by
 * flagsFrom and hotkeyFrom. The other tests cover disabling, clearing modes, what happens to the
 * overlay and the paste on release, chords kept from the focused application, shortcuts bound by
 * the desktop, command-line dictation commands and a platform that cannot see fn.
 */
#include <QTest>

#include "host/hotkey_monitor.h"
#include "host/platform/fake/fake_shortcut_monitor.h"
#include "tests/host/host_test_support.h"

using host::ModifierSet;
namespace modifier = host::modifier;

namespace {

// These two flags lie outside the named modifiers; they are mixed into events only to show that
// caps lock and numeric pad state never change whether a hotkey matches.
constexpr ModifierSet kCapsLock = 0x10000;
constexpr ModifierSet kNumericPad = 0x200000;

// Builds a ModifierSet from text such as "ctrl+shift+caps": "caps" and "numpad" add the two extra
// flags, and every other part goes through modifierFlagsForNames. Empty parts are skipped, so ""
// gives 0, which is how an "m=" event lifts every modifier.
ModifierSet flagsFrom(const QString& text) {
    ModifierSet flags = 0;
    for (const QString& name : text.split('+', Qt::SkipEmptyParts)) {
        if (name == "caps") {
            flags |= kCapsLock;
        } else if (name == "numpad") {
            flags |= kNumericPad;
        } else {
            flags |= host::modifierFlagsForNames({name});
        }
    }
    return flags;
}

// "ctrl+shift" or "cmd+k" → modifier names and an optional key.
std::pair<QStringList, std::optional<QString>> hotkeyFrom(const QString& text) {
    QStringList names;
    std::optional<QString> key;
    for (const QString& part : text.split('+', Qt::SkipEmptyParts)) {
        if (part.startsWith("key:")) {
            key = part.mid(4);
        } else {
            names << part;
        }
    }
    return {names, key};
}

}  // namespace

class TestHotkeyMonitor : public QObject {
    Q_OBJECT
private slots:
    // Events: "m=ctrl+shift" sets the held modifiers (one flags-changed event),
    // "d=k" / "r=k" / "u=k" key down / repeat / up with the held modifiers.
    void sequences_data() {
        // hold picks hold mode (true) or toggle mode; main and each "id=" mode entry use
        // hotkeyFrom's notation; expected lists the recorded callbacks in order.
        QTest::addColumn<bool>("hold");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QStringList>("modes");  // "id=ctrl+key:k"
        QTest::addColumn<QString>("events");
        QTest::addColumn<QStringList>("expected");

        const QStringList none;
        const QString pressed = "onHotkeyPressed";
        const QString released = "onHotkeyReleased(\"\")";
        auto modePressed = [](const QString& id) {
            return QStringLiteral("onModeHotkeyPressed(%1)").arg(id);
        };
        auto modeReleased = [](const QString& id) {
            return QStringLiteral("onModeHotkeyReleased(%1,\"\")").arg(id);
        };

        // Hold presses when the set becomes exactly ctrl+shift; adding option breaks the exact
        // match and releases, and the later drops to ctrl and to nothing send nothing more.
        QTest::newRow("hold: exact set presses, extra modifier releases")
            << true << "ctrl+shift" << none
            << "m=ctrl m=ctrl+shift m=ctrl+shift+option m=ctrl m=" << QStringList{pressed, released};
        // Toggle presses each time ctrl+shift is reached from another set; leaving it, including
        // by adding alt, sends nothing.
        QTest::newRow("toggle: each time the exact set is reached, release silent")
            << false << "ctrl+shift" << none
            << "m=ctrl m=ctrl+shift m=ctrl m=ctrl+shift m=ctrl+shift+alt m=" << QStringList{pressed, pressed};
        // cmd then v presses; repeats are ignored, lifting cmd before v keeps the hold, and only
        // v's key-up releases.
        QTest::newRow("hold with key: repeats ignored, modifier first keeps, key up ends")
            << true << "cmd+key:v" << none << "m=cmd d=v r=v r=v m= u=v" << QStringList{pressed, released};
        QTest::newRow("hold with key: key alone or wrong modifiers do nothing")
            << true << "cmd+key:v" << none << "d=v u=v m=cmd+shift d=v u=v" << QStringList{};
        // In toggle mode the two repeats count as well, so one down and two repeats give three
        // presses, unlike hold mode, where repeats are ignored.
        QTest::newRow("toggle with key: every key-down counts, key-up ignored")
            << false << "cmd+key:v" << none << "m=cmd d=v r=v r=v u=v"
            << QStringList{pressed, pressed, pressed};
        QTest::newRow("caps lock and numeric pad flags do not matter")
            << true << "ctrl+shift" << none << "m=caps m=ctrl+caps m=ctrl+shift+caps+numpad m=caps"
            << QStringList{pressed, released};
        // "bogus" is not a key name, so the hotkey falls back to ctrl alone and behaves as a
        // modifiers-only hotkey.
        QTest::newRow("unknown key name makes it modifiers-only")
            << true << "ctrl+key:bogus" << none << "m=ctrl m=" << QStringList{pressed, released};
        QTest::newRow("unknown modifier names are ignored")
            << true << "ctrl+hyper" << none << "m=ctrl m=" << QStringList{pressed, released};
        QTest::newRow("no modifiers and no key never fires")
            << true << "" << none << "m=ctrl m= d=a u=a" << QStringList{};

        // When a mode has exactly the main hotkey's chord, only the mode's callbacks are sent and
        // the main hotkey stays silent.
        QTest::newRow("hold: mode identical to main modifiers-only wins")
            << true << "ctrl+option" << QStringList{"x=ctrl+option"}
            << "m=ctrl m=ctrl+option m=ctrl m=" << QStringList{modePressed("x"), modeReleased("x")};
        QTest::newRow("hold: mode identical to main key-based wins")
            << true << "cmd+key:k" << QStringList{"x=cmd+key:k"}
            << "m=cmd d=k u=k m=" << QStringList{modePressed("x"), modeReleased("x")};
        // A second flags event with the same set does not press again; the mode fires again only
        // after the set changes to ctrl and back.
        QTest::newRow("toggle: mode identical to main wins, latched until another set")
            << false << "ctrl+option" << QStringList{"x=ctrl+option"}
            << "m=ctrl+option m=ctrl+option m=ctrl m=ctrl+option"
            << QStringList{modePressed("x"), modePressed("x")};
        // The first d=k presses; the repeat and the second d=k are ignored while the mode is
        // latched. After the flags change to none and back to cmd, the next d=k presses again,
        // which makes two presses.
        QTest::newRow("toggle: key-based mode latched until a flags change re-arms it")
            << false << "key:f5" << QStringList{"x=cmd+key:k"} << "m=cmd d=k r=k d=k u=k m= m=cmd d=k"
            << QStringList{modePressed("x"), modePressed("x")};
        // While mode a is held, reaching b's exact set does not switch to b; a gets the only
        // release.
        QTest::newRow("hold: a held mode is not switched by another mode's set")
            << true << "key:f5" << QStringList{"a=ctrl", "b=ctrl+shift"}
            << "m=ctrl m=ctrl+shift m=ctrl m=" << QStringList{modePressed("a"), modeReleased("a")};
        // Here cmd is lifted before k, and the mode still gets exactly one release, with no second
        // release for the later key-up.
        QTest::newRow("hold: key-based mode released when its modifier goes first")
            << true << "ctrl+option" << QStringList{"x=cmd+key:k"} << "m=cmd d=k m= u=k"
            << QStringList{modePressed("x"), modeReleased("x")};
        QTest::newRow("hold: plain key as mode hotkey")
            << true << "ctrl+option" << QStringList{"x=key:f5"} << "d=f5 r=f5 u=f5"
            << QStringList{modePressed("x"), modeReleased("x")};
        // a is held from ctrl; ctrl+k then presses b without any release for a, and k's key-up
        // releases b only.
        QTest::newRow("hold: key-based mode replaces a held mode without a release")
            << true << "ctrl+option" << QStringList{"a=ctrl", "b=ctrl+key:k"} << "m=ctrl d=k u=k"
            << QStringList{modePressed("a"), modePressed("b"), modeReleased("b")};
        // Trace: m=ctrl presses y; m=ctrl+option presses main, then releases y; m=ctrl releases
        // main, then presses y; m= releases y. Within one flags event the main hotkey's callback
        // always comes first.
        QTest::newRow("one flags event: main callback before the mode's")
            << true << "ctrl+option" << QStringList{"y=ctrl"} << "m=ctrl m=ctrl+option m=ctrl m="
            << QStringList{modePressed("y"), pressed,          modeReleased("y"),
                           released,         modePressed("y"), modeReleased("y")};
        // The same k differs only by shift: cmd+k presses the main hotkey and cmd+shift+k presses
        // mode y.
        QTest::newRow("key-down: main and a mode on the same key differ by modifiers")
            << false << "cmd+key:k" << QStringList{"y=cmd+shift+key:k"} << "m=cmd d=k m=cmd+shift d=k"
            << QStringList{pressed, modePressed("y")};
    }

    void sequences() {
        QFETCH(bool, hold);
        QFETCH(QString, main);
        QFETCH(QStringList, modes);
        QFETCH(QString, events);
        QFETCH(QStringList, expected);

        hosttest::Harness h;
        auto& monitor = h.delegate->hotkeys();
        h.delegate->setHotkeyMode(hold);
        auto [names, key] = hotkeyFrom(main);
        monitor.setHotkey(names, key);
        for (const QString& mode : modes) {
            auto [modeNames, modeKey] = hotkeyFrom(mode.section('=', 1));
            monitor.registerModeHotkey(mode.section('=', 0, 0), modeNames, modeKey);
        }
        monitor.enableHotkeyMonitor();

        // held carries the set from the latest "m=" event, so each key event is sent with the
        // modifiers held at that point; each "m=" is one setModifiers call.
        ModifierSet held = 0;
        for (const QString& event : events.split(' ', Qt::SkipEmptyParts)) {
            const QString what = event.section('=', 0, 0);
            const QString value = event.section('=', 1);
            if (what == "m") {
                held = flagsFrom(value);
                h.fake.setModifiers(held);
                continue;
            }
            // Only key events are looked up here; the "bogus" of row 528 appears in the hotkey,
            // never in an event, so no row fails this check.
            auto code = host::keyCodeForName(value);
            QVERIFY2(code, qPrintable(value));
            if (what == "d") h.fake.keyDown(*code, held);
            if (what == "r") h.fake.keyDown(*code, held, true);
            if (what == "u") h.fake.keyUp(*code, held);
        }
        // settle runs before the comparison so that every callback is recorded first.
        h.settle();
        QCOMPARE(h.callbacks, expected);
    }

    // Trace: ctrl presses the main hotkey; switching to cmd releases it and presses mode x.
    // Disabling clears the hold and stops monitoring but keeps x as the held mode, so the later
    // setModifiers(0) releases nothing.
    void disableResetsHoldAndLatchSilently() {
        hosttest::Harness h;
        auto& monitor = h.delegate->hotkeys();
        h.delegate->setHotkeyMode(true);
        monitor.setHotkey({"ctrl"}, std::nullopt);
        monitor.registerModeHotkey("x", {"cmd"}, std::nullopt);
        monitor.enableHotkeyMonitor();
        h.fake.setModifiers(modifier::control);
        h.fake.setModifiers(modifier::command);
        QVERIFY(monitor.currentlyHeldModeId.has_value());
        monitor.disableHotkeyMonitor();
        QVERIFY(!monitor.isCurrentlyHolding);
        QVERIFY(!monitor.isMonitoring());
        // Mode state survives a disable, as does the hotkey itself.
        QCOMPARE(monitor.currentlyHeldModeId, std::optional<QString>("x"));
        h.fake.setModifiers(0);  // not monitored any more
        h.settle();
        QCOMPARE(h.callbacks,
                 (QStringList{"onHotkeyPressed", "onHotkeyReleased(\"\")", "onModeHotkeyPressed(x)"}));

        // Enabling twice installs one monitor.
        monitor.enableHotkeyMonitor();
        monitor.enableHotkeyMonitor();
        QCOMPARE(h.fake.monitorStarts, 3);
        QVERIFY(monitor.isMonitoring());
    }

    // Clearing the modes while x is held drops the held id without sending x a release, and the
    // later lift of the modifiers is not reported either.
    void clearModeHotkeysWhileHeldSendsNoRelease() {
        hosttest::Harness h;
        auto& monitor = h.delegate->hotkeys();
        h.delegate->setHotkeyMode(true);
        monitor.registerModeHotkey("x", {"ctrl", "shift"}, std::nullopt);
        monitor.enableHotkeyMonitor();
        h.fake.setModifiers(modifier::control | modifier::shift);
        monitor.clearModeHotkeys();
        h.fake.setModifiers(0);
        h.settle();
        QCOMPARE(h.callbacks, QStringList{"onModeHotkeyPressed(x)"});
        QVERIFY(monitor.modeHotkeys.isEmpty());
        QVERIFY(!monitor.currentlyHeldModeId);
    }

    // Switching from hold to toggle in the middle of a hold leaves the hold in progress.
    void setHotkeyModeKeepsAHoldInProgress() {
        hosttest::Harness h;
        auto& monitor = h.delegate->hotkeys();
        h.delegate->setHotkeyMode(true);
        monitor.setHotkey({"ctrl"}, std::nullopt);
        monitor.enableHotkeyMonitor();
        h.fake.setModifiers(modifier::control);
        h.delegate->setHotkeyMode(false);
        QVERIFY(monitor.isCurrentlyHolding);
    }

    // suppress feeds setSuppressAutoInject and label feeds setOverlayStyle; overlayKept says
    // whether the border and preview views survive the release, expectedLabel is their processing
    // label, and keystrokes is what the fake records as typed.
    void releaseActions_data() {
        QTest::addColumn<bool>("suppress");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("overlayKept");
        QTest::addColumn<QString>("expectedLabel");
        QTest::addColumn<QStringList>("keystrokes");

        // An empty preview hides both views, leaves the clipboard at "earlier" and types nothing.
        QTest::newRow("empty preview: hide, paste nothing") << false << ""
                                                            << "" << false << "" << QStringList{};
        // Preview text hides the views, puts the text on the clipboard and records one paste
        // keystroke.
        QTest::newRow("preview text: hide and paste it") << false << "hello there"
                                                         << "" << false << "" << QStringList{"⌘V"};
        // With suppression the views stay, in the processing state with the default label
        // "Processing", and nothing is pasted.
        QTest::newRow("suppressed: overlay stays, processing") << true << "hello"
                                                               << "" << true << "Processing" << QStringList{};
        QTest::newRow("suppressed with accent label") << true << "hello"
                                                      << "Translate" << true << "Translate" << QStringList{};
    }

    void releaseActions() {
        QFETCH(bool, suppress);
        QFETCH(QString, preview);
        QFETCH(QString, label);
        QFETCH(bool, overlayKept);
        QFETCH(QString, expectedLabel);
        QFETCH(QStringList, keystrokes);

        hosttest::Harness h;
        auto& monitor = h.delegate->hotkeys();
        h.delegate->setHotkeyMode(true);
        h.delegate->setSuppressAutoInject(suppress);
        h.delegate->setOverlayStyle(std::nullopt, label);
        monitor.setHotkey({"ctrl", "alt"}, std::nullopt);
        monitor.enableHotkeyMonitor();

        h.fake.setModifiers(modifier::control | modifier::option);
        h.delegate->showBorderOverlay(false);
        QVERIFY(h.delegate->previewView);
        h.delegate->updateTranscriptPreview(preview);
        // The clipboard is set after the preview and just before the release, so the later
        // comparison shows whether the release itself wrote to it.
        h.fake.clipboardText = "earlier";
        h.fake.setModifiers(0);

        QCOMPARE(bool(h.delegate->borderView), overlayKept);
        QCOMPARE(bool(h.delegate->previewView), overlayKept);
        if (overlayKept) {
            QVERIFY(h.delegate->borderView->isProcessing);
            // Both texts end in three spaces; with no label the border reads "Quillon Processing
            // ".
            QCOMPARE(h.delegate->borderView->primaryText(), "Quillon " + expectedLabel + "   ");
            QCOMPARE(h.delegate->previewView->processingText(), expectedLabel + "   ");
            QVERIFY(h.delegate->previewView->isShimmering());
        }
        // The clipboard is set before the callback goes out.
        QCOMPARE(h.fake.clipboardText, keystrokes.isEmpty() ? QString("earlier") : preview);
        h.settle();
        // The release callback carries the quoted preview text in every row, whether it was pasted
        // or not.
        QCOMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyReleased(\"" + preview + "\")"}));
        // QTRY_COMPARE keeps polling, so the paste keystroke may be recorded some time after
        // settle.
        QTRY_COMPARE(h.fake.keystrokes, keystrokes);
    }

    // A mode release without suppression leaves the border up and not processing, passes the
    // preview text in its callback and types nothing, unlike the main hotkey's release in
    // releaseActions.
    void modeReleaseWithoutSuppressionLeavesOverlay() {
        hosttest::Harness h;
        auto& monitor = h.delegate->hotkeys();
        h.delegate->setHotkeyMode(true);
        monitor.registerModeHotkey("x", {"ctrl"}, std::nullopt);
        monitor.enableHotkeyMonitor();
        h.fake.setModifiers(modifier::control);
        h.delegate->showBorderOverlay(false);
        h.delegate->updateTranscriptPreview("abc");
        h.fake.setModifiers(0);
        QVERIFY(h.delegate->borderView);
        QVERIFY(!h.delegate->borderView->isProcessing);
        h.settle();
        QCOMPARE(h.callbacks, (QStringList{"onModeHotkeyPressed(x)", "onModeHotkeyReleased(x,\"abc\")"}));
        QVERIFY(h.fake.keystrokes.isEmpty());
    }

    // Hotkeys with an ordinary key are kept from the focused application while
    // monitoring runs, and follow every change; modifier-only ones never are.
    void chordsWithAKeyAreConsumedWhileMonitoring() {
        // Only chords with a key are consumed, and only while monitoring. The modifiers-only
        // "mods" adds nothing, and "same" equals the main chord with its names in another order,
        // so it adds no second entry. After setHotkey turns the main hotkey into a modifiers-only
        // one, the ctrl+shift chord stays consumed through "same". Clearing the modes empties the
        // list, as does disabling; enabling again restores the alt+f5 mode's chord.
        hosttest::Harness h;
        auto& monitor = h.delegate->hotkeys();
        using Chords = QList<host::KeyChord>;
        const ModifierSet ctrlShift = modifier::control | modifier::shift;
        monitor.setHotkey({"ctrl", "shift"}, "g");
        QCOMPARE(h.fake.consumed, Chords{});  // not before monitoring starts
        monitor.enableHotkeyMonitor();
        QCOMPARE(h.fake.consumed, (Chords{{ctrlShift, 5}}));
        monitor.registerModeHotkey("fix", {"alt"}, "f5");
        monitor.registerModeHotkey("mods", {"ctrl", "alt"}, std::nullopt);
        monitor.registerModeHotkey("same", {"shift", "ctrl"}, "g");
        QCOMPARE(h.fake.consumed, (Chords{{ctrlShift, 5}, {modifier::option, 96}}));
        monitor.setHotkey({"ctrl", "alt"}, std::nullopt);
        QCOMPARE(h.fake.consumed, (Chords{{modifier::option, 96}, {ctrlShift, 5}}));
        monitor.clearModeHotkeys();
        QCOMPARE(h.fake.consumed, Chords{});
        monitor.registerModeHotkey("fix", {"alt"}, "f5");
        monitor.disableHotkeyMonitor();
        QCOMPARE(h.fake.consumed, Chords{});
        monitor.enableHotkeyMonitor();
        QCOMPARE(h.fake.consumed, (Chords{{modifier::option, 96}}));
    }

    // Where the desktop binds the hotkeys, press and release per shortcut follow
    // the same hold and toggle rules.
    void desktopShortcuts_data() {
        QTest::addColumn<bool>("hold");
        QTest::addColumn<QString>("events");
        QTest::addColumn<QStringList>("expected");
        const QString pressed = "onHotkeyPressed";
        const QString released = "onHotkeyReleased(\"\")";
        QTest::newRow("hold: press and release, a repeated press ignored")
            << true << "p=hotkey p=hotkey r=hotkey r=hotkey" << QStringList{pressed, released};
        QTest::newRow("toggle: every press counts, releases silent")
            << false << "p=hotkey r=hotkey p=hotkey r=hotkey" << QStringList{pressed, pressed};
        // While the alt+f5 mode is held, the other mode's press and release are ignored, and only
        // the first mode gets a release.
        QTest::newRow("hold: mode pressed and released, a second mode waits")
            << true << "p=mode:fix p=mode:other r=mode:other r=mode:fix"
            << QStringList{"onModeHotkeyPressed(fix)", "onModeHotkeyReleased(fix,\"\")"};
        QTest::newRow("toggle: mode presses only")
            << false << "p=mode:fix r=mode:fix p=mode:fix"
            << QStringList{"onModeHotkeyPressed(fix)", "onModeHotkeyPressed(fix)"};
        // "mode:gone" was never registered and "bogus" is neither "hotkey" nor a "mode:" id, so
        // neither reaches a callback.
        QTest::newRow("ids nobody bound reach no one")
            << true << "p=mode:gone p=bogus r=bogus" << QStringList{};
    }

    void desktopShortcuts() {
        QFETCH(bool, hold);
        QFETCH(QString, events);
        QFETCH(QStringList, expected);
        // With no keyboard and the fake shortcut monitor in its place, the hotkey monitor receives
        // press and release per shortcut id instead of key events.
        host::FakePlatform fake;
        host::FakeShortcutMonitor shortcuts;
        host::HostPlatform platform = fake.platform();
        platform.keyboard = nullptr;
        platform.shortcuts = &shortcuts;
        hosttest::Harness h(platform);
        auto& monitor = h.delegate->hotkeys();
        h.delegate->setHotkeyMode(hold);
        monitor.setHotkey({"ctrl", "alt"}, std::nullopt);
        monitor.registerModeHotkey("fix", {"alt"}, "f5");
        monitor.registerModeHotkey("other", {"ctrl"}, "k");
        monitor.enableHotkeyMonitor();
        QVERIFY(monitor.isMonitoring());
        // Events are split on single spaces; mid(2) strips "p=" or "r=", and any event not
        // starting with "p=" counts as a release.
        for (const QString& event : events.split(' ')) {
            const QString id = event.mid(2);
            if (event.startsWith("p="))
                shortcuts.press(id);
            else
                shortcuts.release(id);
        }
        h.settle();
        QCOMPARE(h.callbacks, expected);
    }

    // What is bound follows every change; a mode hotkey equal to the main one
    // takes it, refusals are reported, and a disable unbinds everything.
    void desktopShortcutBinding() {
        using host::Shortcut;
        using Shortcuts = QList<Shortcut>;
        host::FakePlatform fake;
        host::FakeShortcutMonitor shortcuts;
        // The fake refuses "mode:taken", so registering it logs the warning expected below and
        // leaves it out of the bound list.
        shortcuts.refused = {"mode:taken"};
        host::HostPlatform platform = fake.platform();
        platform.keyboard = nullptr;
        platform.shortcuts = &shortcuts;
        hosttest::Harness h(platform);
        auto& monitor = h.delegate->hotkeys();
        const ModifierSet ctrlAlt = modifier::control | modifier::option;
        monitor.setHotkey({"ctrl", "alt"}, std::nullopt);
        QCOMPARE(shortcuts.bound, Shortcuts{});  // not before monitoring starts
        monitor.enableHotkeyMonitor();
        // The main hotkey is bound as "hotkey" and each mode as "mode:" plus its id; a
        // modifiers-only chord has no key.
        QCOMPARE(shortcuts.bound, (Shortcuts{{"hotkey", ctrlAlt, std::nullopt}}));
        monitor.registerModeHotkey("fix", {"alt"}, "f5");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Hotkey mode:taken could not be bound: taken"));
        monitor.registerModeHotkey("taken", {"shift"}, "t");
        QCOMPARE(shortcuts.bound, (Shortcuts{{"hotkey", ctrlAlt, std::nullopt},
                                             {"mode:fix", modifier::option, host::KeyCode(96)}}));
        monitor.clearModeHotkeys();
        monitor.registerModeHotkey("same", {"alt", "ctrl"}, std::nullopt);
        // "same" has the main hotkey's modifiers in another order, so only the mode is bound and
        // the main binding is dropped.
        QCOMPARE(shortcuts.bound, (Shortcuts{{"mode:same", ctrlAlt, std::nullopt}}));
        monitor.disableHotkeyMonitor();
        QCOMPARE(shortcuts.bound, Shortcuts{});
        QVERIFY(!monitor.isMonitoring());
    }

    // `quillon --toggle/--start/--stop` from another launch acts like the main
    // hotkey; a start while a dictation runs and a stop while none does are no-ops.
    void dictationCommands_data() {
        QTest::addColumn<bool>("hold");
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QStringList>("expected");
        const QString pressed = "onHotkeyPressed";
        const QString released = "onHotkeyReleased(\"\")";
        QTest::newRow("toggle mode: toggle starts and stops")
            << false << "toggle toggle" << QStringList{pressed, pressed};
        QTest::newRow("toggle mode: start twice starts once, stop ends it")
            << false << "start start stop stop" << QStringList{pressed, pressed};
        QTest::newRow("toggle mode: stop with nothing running") << false << "stop" << QStringList{};
        // In hold mode each toggle alternates between press and release.
        QTest::newRow("hold mode: toggle presses, the next releases")
            << true << "toggle toggle toggle" << QStringList{pressed, released, pressed};
        // The first stop has nothing to end, and the second start comes while a dictation already
        // runs, so both send nothing.
        QTest::newRow("hold mode: start and stop")
            << true << "stop start start stop" << QStringList{pressed, released};
    }

    void dictationCommands() {
        QFETCH(bool, hold);
        QFETCH(QString, commands);
        QFETCH(QStringList, expected);
        hosttest::Harness h;
        h.delegate->setHotkeyMode(hold);
        for (const QString& command : commands.split(' ')) {
            h.delegate->dictationCommand(command);
            h.settle();
            // The app shows the capsule once a dictation starts and hides it at its end.
            const bool started = !h.callbacks.isEmpty() && h.callbacks.size() % 2 == 1;
            if (started && !h.delegate->borderView)
                h.call("showBorderOverlay", QVariantMap{{"isConnecting", false}});
            if (!started && h.delegate->borderView) h.call("hideBorderOverlay");
            QTRY_COMPARE(bool(h.delegate->borderView), started);
        }
        QCOMPARE(h.callbacks, expected);
    }

    void fnIsReportedWhereThePlatformCannotSeeIt() {
        hosttest::Harness h;
        // The fake reports every modifier except fn as supported; setHotkey logs the warning but
        // still keeps fn as the target.
        h.fake.supported = host::modifier::mask & ~host::modifier::function;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("⚠️ Hotkey needs the fn key"));
        h.delegate->hotkeys().setHotkey({"fn"}, std::nullopt);
        QCOMPARE(h.delegate->hotkeys().targetModifiers, host::modifier::function);
    }
};

QTEST_MAIN(TestHotkeyMonitor)
#include "test_hotkey_monitor.moc"
