/*
 * Checks the module-facing protocol of the host by calling each method over a real in-process
 * channel and looking at what the fake platform and the delegate then hold. Every test builds its
 * own hosttest::Harness, so no state carries from one test or row to the next. methodTable drives
 * one call per data row and compares the text from snapshot before and after it, while the other
 * tests play out sequences such as a hotkey press and release, a wake, updater answers or status
 * item clicks. Harness::call spins the event loop until the reply arrives, and settle adds one
 * more round trip so callbacks the host queued earlier have reached the module's end before the
 * test reads them.
 */
#include <QSignalSpy>
#include <QTest>

#include "tests/host/host_test_support.h"

namespace {

// Everything a method could change, as one comparable text.
QString snapshot(hosttest::Harness& h) {
    // Builds one line per area and joins them with newlines, so a fragment in the table may span
    // lines; for example "clipboard=Hi\npastes expected=0" only matches because the pastes line
    // directly follows the clipboard line.
    auto& d = *h.delegate;
    auto& m = d.hotkeys();
    QStringList s;
    // Modifiers print in hex and a missing key code prints as -1, so setHotkey with no key shows
    // "main=0/-1" rather than an empty field.
    s << QStringLiteral("main=%1/%2")
             .arg(m.targetModifiers, 0, 16)
             .arg(m.targetKeyCode ? *m.targetKeyCode : -1);
    // The bools go through QString::arg as integers, giving the "1"/"0" that rows such as "hold=1"
    // and "monitor=0" look for.
    s << QStringLiteral("hold=%1 suppress=%2 monitor=%3")
             .arg(m.isHoldMode)
             .arg(d.suppressAutoInjectOnRelease)
             .arg(m.isMonitoring());
    QStringList modes;
    // Each mode hotkey becomes "id:modifiers/keyCode", joined by commas; with none left the line
    // reads "modes=", which the clearModeHotkeys row pins by matching "modes=\n".
    for (auto it = m.modeHotkeys.cbegin(); it != m.modeHotkeys.cend(); ++it) {
        modes << QStringLiteral("%1:%2/%3")
                     .arg(it.key())
                     .arg(it->modifiers, 0, 16)
                     .arg(it->keyCode ? *it->keyCode : -1);
    }
    s << "modes=" + modes.join(',');
    // QColor::name gives the long "#rrggbb" form, which is why a style set with "#0a0" shows up as
    // "accent=#00aa00"; an absent colour or label prints as "none".
    s << QStringLiteral("accent=%1 label=%2 font=%3")
             .arg(d.pendingAccentColor ? d.pendingAccentColor->name() : "none",
                  d.pendingAccentLabel.value_or("none"))
             .arg(d.overlayFontSize);
    // The capsule line exists only while the delegate holds a border view, so "!capsule" rows pass
    // exactly when no capsule is up; its level is sample 4 of the target samples.
    if (d.borderView) {
        auto* v = d.borderView.data();
        s << QStringLiteral("capsule connecting=%1 notime=%2 remaining=%3 level=%4 accent=%5")
                 .arg(v->isConnecting)
                 .arg(v->isNoTime)
                 .arg(v->remainingTimeText.value_or("none"))
                 .arg(v->targetSamples[4])
                 .arg(v->accentColor ? v->accentColor->name() : "none");
    }
    // The preview line appears only while a preview view exists; its "font=" also lets the
    // setOverlayFontSize row match here as well as on the accent line.
    if (d.previewView) {
        auto* p = d.previewView.data();
        s << QStringLiteral("preview connecting=%1 text=%2 font=%3")
                 .arg(p->isConnecting)
                 .arg(p->text)
                 .arg(p->fontSize);
    }
    // The " (restore)" suffix comes from the fake's flag for the last paste, separate from the
    // delegate's restore setting printed on the next line.
    s << "clipboard=" + h.fake.clipboardText + (h.fake.clipboardRestore ? " (restore)" : "");
    s << QStringLiteral("pastes expected=%1 restore setting=%2")
             .arg(h.fake.pastesExpected)
             .arg(h.delegate->restoreClipboard);
    // Keystrokes are joined with "|"; because the status line follows, a fragment ending in "\n"
    // such as "keys=H|i\n" proves nothing else was typed after those keys.
    s << "keys=" + h.fake.keystrokes.join('|');
    // Counters for settings windows, trust prompts and update checks let rows tell a query from an
    // action, e.g. hasPermissions must keep "prompts=0" while requestPermissions raises it to 1.
    s << QStringLiteral("status=%1/%2 login=%3 settings=%4 prompts=%5 updates=%6 automatic=%7")
             .arg(h.fake.statusShown)
             .arg(h.fake.statusRecording)
             .arg(h.fake.loginItemEnabled)
             .arg(h.fake.settingsOpened)
             .arg(h.fake.trustPrompts)
             .arg(h.fake.updateChecks)
             .arg(h.delegate->automaticUpdateChecks);
    return s.join('\n');
}

// Builds a QVariantMap from a braced list of pairs; insert replaces, so a repeated key keeps its
// last value.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

// An invalid QVariant used three ways: as "no arguments at all", as a null value inside an
// argument map, and as the placeholder reply in error rows, where it is never compared.
const QVariant kNull;

}  // namespace

// Qt Test runs each private slot in turn; a slot with a matching _data slot runs once per row
// added there.
class TestBridgeProtocol : public QObject {
    Q_OBJECT
private slots:
    // Each row: a call on a fresh host (optionally with the overlay up, hold mode);
    // the reply; and for successful calls a fragment the host state must then show.
    // Error and not-implemented replies must leave the state exactly as it was.
    void methodTable_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        // When true, methodTable first puts the host in hold mode with the capsule shown and
        // sample 4 at 0.5, so overlay methods have views to act on.
        QTest::addColumn<bool>("withOverlay");
        QTest::addColumn<QVariant>("reply");      // expected success value
        QTest::addColumn<QString>("error");       // expected INVALID_ARGS message, or "not implemented"
        QTest::addColumn<QString>("afterwards");  // fragment of the state after success ("!x": x absent)

        // The mixed list holds a number among strings; the "modifiers not strings" row shows such
        // a list is dropped whole, leaving modifiers 0 even though "control" is in it.
        const QVariant yes(true);
        const QStringList strs{"control", "shift"};
        const QVariantList mixed{"control", 3};

        // hasPermissions must not prompt: the row pins the prompt counter at 0, while the next
        // row's requestPermissions raises it to 1.
        QTest::newRow("hasPermissions") << "hasPermissions" << kNull << false << yes << ""
                                        << "prompts=0";
        QTest::newRow("requestPermissions") << "requestPermissions" << kNull << false << yes << ""
                                            << "prompts=1";
        QTest::newRow("openAccessibilityPreferences")
            << "openAccessibilityPreferences" << kNull << false << yes << ""
            << "settings=1";

        // Text arrives as single keystrokes on the fake, one per character, here H then i.
        QTest::newRow("injectText") << "injectText" << QVariant(map({{"text", "Hi\n"}})) << false << yes << ""
                                    << "keys=H|i\n";
        // A rewrite meant for the window of the release: typed while that window has the focus
        // (the fake's focus is on no window, ""), else left on the clipboard.
        QTest::newRow("injectText into its window")
            << "injectText" << QVariant(map({{"text", "Hi"}, {"target", ""}})) << false << QVariant("typed")
            << ""
            << "keys=H|i\n";
        // Target "42" is not the fake's focus "", so the reply is "focusChanged", the text stays
        // on the clipboard, no paste is expected and no key is sent.
        QTest::newRow("injectText, the focus moved")
            << "injectText" << QVariant(map({{"text", "Hi"}, {"target", "42"}})) << false
            << QVariant("focusChanged") << ""
            << "clipboard=Hi\npastes expected=0 restore setting=0\nkeys=\n";
        // An empty map, a number and a bare string all fail with the same message: text must be a
        // string inside a map.
        QTest::newRow("injectText missing")
            << "injectText" << QVariant(map({})) << false << kNull << "Missing text"
            << "";
        QTest::newRow("injectText number")
            << "injectText" << QVariant(map({{"text", 5}})) << false << kNull << "Missing text"
            << "";
        QTest::newRow("injectText not a map")
            << "injectText" << QVariant("Hi") << false << kNull << "Missing text"
            << "";
        // Only the difference is typed: going from "Hi" to "Hi yo" sends the three keys " ", "y"
        // and "o".
        QTest::newRow("injectIncremental")
            << "injectIncremental" << QVariant(map({{"oldText", "Hi"}, {"newText", "Hi yo"}})) << false << yes
            << ""
            << "keys= |y|o\n";
        // A null oldText counts as missing, as does an absent newText in the next row.
        QTest::newRow("injectIncremental null old")
            << "injectIncremental" << QVariant(map({{"oldText", kNull}, {"newText", "x"}})) << false << kNull
            << "Missing oldText/newText"
            << "";
        QTest::newRow("injectIncremental missing new")
            << "injectIncremental" << QVariant(map({{"oldText", "x"}})) << false << kNull
            << "Missing oldText/newText"
            << "";
        // Answered once the paste shortcut is out, so a Return sent after it lands after the text.
        const QVariant pasted("pasted");
        // The text goes to the clipboard, one paste is expected, and the paste shortcut is the
        // only keystroke; the restore setting stays at its default of 0.
        QTest::newRow("pasteText") << "pasteText" << QVariant(map({{"text", "Hello world"}})) << false
                                   << pasted << ""
                                   << "clipboard=Hello world\npastes expected=1 restore setting=0\nkeys=⌘V";
        // A per-call restoreClipboard marks that paste for restoring without touching the
        // delegate's setting.
        QTest::newRow("pasteText restoring the clipboard")
            << "pasteText" << QVariant(map({{"text", "Hi"}, {"restoreClipboard", true}})) << false << pasted
            << ""
            << "clipboard=Hi (restore)\npastes expected=1";
        // The fake's focus is on no window (""): a target it no longer has gets no keystroke.
        QTest::newRow("pasteText, the focus moved")
            << "pasteText" << QVariant(map({{"text", "Hi"}, {"target", "42"}})) << false
            << QVariant("focusChanged") << ""
            << "clipboard=Hi\npastes expected=0 restore setting=0\nkeys=\n";
        // Changes the delegate's own restore setting, which pastes naming no choice then follow
        // (see clipboardRestoreSettingAppliesToPastesWithoutAChoice).
        QTest::newRow("setClipboardRestore")
            << "setClipboardRestore" << QVariant(map({{"enabled", true}})) << false << yes << ""
            << "restore setting=1";
        // Types are checked strictly: the string "yes" is not a bool, so the call fails and
        // nothing changes.
        QTest::newRow("setClipboardRestore missing")
            << "setClipboardRestore" << QVariant(map({{"enabled", "yes"}})) << false << kNull
            << "Missing enabled"
            << "";
        // Nothing is limited on the fake platform.
        QTest::newRow("sessionLimitations")
            << "sessionLimitations" << kNull << false << QVariant(QString()) << ""
            << "";
        // pasteText takes the same text check as injectText.
        QTest::newRow("pasteText missing")
            << "pasteText" << QVariant(map({})) << false << kNull << "Missing text"
            << "";
        // The reply comes before the Return key is sent; methodTable's retrying check waits for
        // the delayed "⏎".
        QTest::newRow("injectEnter") << "injectEnter" << kNull << false << QVariant("pressed") << ""
                                     << "keys=⏎\n";
        // With a target that is not the focused window, Return is skipped and the reply says so.
        QTest::newRow("injectEnter, the focus moved")
            << "injectEnter" << QVariant(map({{"target", "42"}})) << false << QVariant("focusChanged") << ""
            << "keys=\n";

        // The modifier names and key name are turned into the codes the snapshot prints, here
        // "60000/40" for control+shift and K.
        QTest::newRow("setHotkey") << "setHotkey" << QVariant(map({{"modifiers", strs}, {"key", "K"}}))
                                   << false << yes << ""
                                   << "main=60000/40";
        // A map without modifiers still succeeds, with modifiers 0; "space" becomes key code 49,
        // the same code the log test prints.
        QTest::newRow("setHotkey map without modifiers")
            << "setHotkey" << QVariant(map({{"key", "space"}})) << false << yes << ""
            << "main=0/49";
        // A modifier list with a non-string drops all modifiers; with no key the code stays unset
        // (-1), yet the reply is still true.
        QTest::newRow("setHotkey modifiers not strings")
            << "setHotkey" << QVariant(map({{"modifiers", mixed}})) << false << yes << ""
            << "main=0/-1";
        // Arguments must be a map; a bare list is rejected before any field is read.
        QTest::newRow("setHotkey not a map")
            << "setHotkey" << QVariant(strs) << false << kNull << "Missing args"
            << "";
        QTest::newRow("setHotkeyMode")
            << "setHotkeyMode" << QVariant(map({{"holdMode", true}})) << false << yes << ""
            << "hold=1";
        // The string "true" is not accepted as a bool.
        QTest::newRow("setHotkeyMode string") << "setHotkeyMode" << QVariant(map({{"holdMode", "true"}}))
                                              << false << kNull << "Missing holdMode"
                                              << "";
        QTest::newRow("setSuppressAutoInject")
            << "setSuppressAutoInject" << QVariant(map({{"suppress", true}})) << false << yes << ""
            << "suppress=1";
        // No arguments at all fails the same way as a missing field.
        QTest::newRow("setSuppressAutoInject missing")
            << "setSuppressAutoInject" << kNull << false << kNull << "Missing suppress"
            << "";
        // Mode hotkeys are keyed by modeId and use the same name-to-code translation as the main
        // hotkey, f1 giving 122 here.
        QTest::newRow("registerModeHotkey")
            << "registerModeHotkey" << QVariant(map({{"modeId", "tr"}, {"modifiers", strs}, {"key", "f1"}}))
            << false << yes << ""
            << "modes=tr:60000/122";
        // A modeId alone is enough: the mode is registered with modifiers 0 and no key (-1).
        QTest::newRow("registerModeHotkey without modifiers")
            << "registerModeHotkey" << QVariant(map({{"modeId", "tr"}})) << false << yes << ""
            << "modes=tr:0/-1";
        // Without modeId the call fails even though modifiers are present; the message names both
        // fields.
        QTest::newRow("registerModeHotkey without modeId")
            << "registerModeHotkey" << QVariant(map({{"modifiers", strs}})) << false << kNull
            << "Missing modeId/modifiers"
            << "";
        // Matching "modes=\n" proves the mode list is empty afterwards, since the next line
        // follows right after it.
        QTest::newRow("clearModeHotkeys") << "clearModeHotkeys" << kNull << false << yes << ""
                                          << "modes=\n";
        QTest::newRow("enableHotkeyMonitor") << "enableHotkeyMonitor" << kNull << false << yes << ""
                                             << "monitor=1";
        QTest::newRow("disableHotkeyMonitor") << "disableHotkeyMonitor" << kNull << false << yes << ""
                                              << "monitor=0";

        // With no arguments the capsule starts in its connecting state.
        QTest::newRow("showBorderOverlay no args: connecting")
            << "showBorderOverlay" << kNull << false << yes << ""
            << "capsule connecting=1";
        QTest::newRow("showBorderOverlay connected")
            << "showBorderOverlay" << QVariant(map({{"isConnecting", false}})) << false << yes << ""
            << "capsule connecting=0";
        // Runs with the overlay already up: showing again sets connecting, clears no-time and
        // remaining time, but keeps the 0.5 level from setup.
        QTest::newRow("showBorderOverlay again keeps levels, sets state")
            << "showBorderOverlay" << QVariant(map({{"isConnecting", true}})) << true << yes << ""
            << "capsule connecting=1 notime=0 remaining=none level=0.5";
        // Hiding removes the capsule view itself, so its snapshot line disappears.
        QTest::newRow("hideBorderOverlay") << "hideBorderOverlay" << kNull << true << yes << ""
                                           << "!capsule";
        // The argument here is a bare number and the call still succeeds; the preview that hold
        // mode keeps up leaves its connecting state.
        QTest::newRow("setIndicatorConnected") << "setIndicatorConnected" << QVariant(42) << true << yes << ""
                                               << "preview connecting=0";
        QTest::newRow("updateWaveform")
            << "updateWaveform" << QVariant(map({{"amplitude", 0.25}})) << true << yes << ""
            << "level=0.25";
        // Integers count as amplitudes; the trailing space in "level=1 " stops a longer number
        // such as "1.5" from matching.
        QTest::newRow("updateWaveform integer")
            << "updateWaveform" << QVariant(map({{"amplitude", 1}})) << true << yes << ""
            << "level=1 ";
        // Without a capsule the waveform update is answered true and creates no capsule.
        QTest::newRow("updateWaveform without overlay")
            << "updateWaveform" << QVariant(map({{"amplitude", 0.25}})) << false << yes << ""
            << "!capsule";
        // A numeric string and a bool are both refused, so only real numbers pass.
        QTest::newRow("updateWaveform string") << "updateWaveform" << QVariant(map({{"amplitude", "0.3"}}))
                                               << true << kNull << "Missing amplitude"
                                               << "";
        QTest::newRow("updateWaveform bool") << "updateWaveform" << QVariant(map({{"amplitude", true}}))
                                             << true << kNull << "Missing amplitude"
                                             << "";
        // The preview view shows the text as given.
        QTest::newRow("updateTranscriptPreview")
            << "updateTranscriptPreview" << QVariant(map({{"text", "abc"}})) << true << yes << ""
            << "text=abc";
        QTest::newRow("updateTranscriptPreview missing")
            << "updateTranscriptPreview" << QVariant(map({})) << true << kNull << "Missing text"
            << "";
        QTest::newRow("setOverlayStyle")
            << "setOverlayStyle" << QVariant(map({{"colorHex", "#0a0"}, {"label", "Fix"}})) << true << yes
            << ""
            << "accent=#00aa00 label=Fix";
        // A five-digit hex is not a colour and an empty label counts as none, so both print
        // "none"; the call still succeeds.
        QTest::newRow("setOverlayStyle empty label, bad colour")
            << "setOverlayStyle" << QVariant(map({{"colorHex", "#12345"}, {"label", ""}})) << false << yes
            << ""
            << "accent=none label=none";
        QTest::newRow("setRemainingTime")
            << "setRemainingTime" << QVariant(map({{"text", "2:00"}})) << true << yes << ""
            << "remaining=2:00";
        // A null text clears the remaining time rather than failing.
        QTest::newRow("setRemainingTime null clears")
            << "setRemainingTime" << QVariant(map({{"text", kNull}})) << true << yes << ""
            << "remaining=none";
        // Unlike the null text above, no arguments at all is an error.
        QTest::newRow("setRemainingTime no args")
            << "setRemainingTime" << kNull << true << kNull << "Missing args"
            << "";
        // Succeeds without an overlay up and leaves a capsule in its no-time state.
        QTest::newRow("showNoTimeOverlay") << "showNoTimeOverlay" << kNull << false << yes << ""
                                           << "notime=1";
        // A fractional size is kept as is, not rounded.
        QTest::newRow("setOverlayFontSize")
            << "setOverlayFontSize" << QVariant(map({{"size", 22.5}})) << true << yes << ""
            << "font=22.5";
        QTest::newRow("setOverlayFontSize missing")
            << "setOverlayFontSize" << QVariant(map({{"size", kNull}})) << true << kNull << "Missing size"
            << "";
        // Status shows "shown/recording"; enabling the menu bar mode shows the item without
        // recording.
        QTest::newRow("enableMenuBarMode") << "enableMenuBarMode" << kNull << false << yes << ""
                                           << "status=1/0";
        QTest::newRow("disableMenuBarMode") << "disableMenuBarMode" << kNull << false << yes << ""
                                            << "status=0/0";
        // With no status item shown, the recording flag is answered true but not set.
        QTest::newRow("setMenuBarRecording without item")
            << "setMenuBarRecording" << QVariant(map({{"isRecording", true}})) << false << yes << ""
            << "status=0/0";
        // The field must be named isRecording; "recording" is refused.
        QTest::newRow("setMenuBarRecording missing")
            << "setMenuBarRecording" << QVariant(map({{"recording", true}})) << false << kNull
            << "Missing isRecording"
            << "";
        // The fake starts with the login item off.
        QTest::newRow("isLaunchAtStartupEnabled")
            << "isLaunchAtStartupEnabled" << kNull << false << QVariant(false) << ""
            << "login=0";
        QTest::newRow("enableLaunchAtStartup") << "enableLaunchAtStartup" << kNull << false << yes << ""
                                               << "login=1";
        QTest::newRow("disableLaunchAtStartup") << "disableLaunchAtStartup" << kNull << false << yes << ""
                                                << "login=0";
        QTest::newRow("checkForUpdates") << "checkForUpdates" << kNull << false << yes << ""
                                         << "updates=1";
        // Turning automatic checks on does not check right away: the check counter stays at 0.
        QTest::newRow("setAutomaticUpdateChecks")
            << "setAutomaticUpdateChecks" << QVariant(map({{"enabled", true}})) << false << yes << ""
            << "updates=0 automatic=1";
        QTest::newRow("setAutomaticUpdateChecks without enabled")
            << "setAutomaticUpdateChecks" << kNull << false << kNull << "Missing enabled"
            << "";

        // Unknown method names reach the module as MissingPluginException, not as an error reply.
        QTest::newRow("unknown method") << "injectHTML" << kNull << false << kNull << "not implemented"
                                        << "";
        // Method names are case-sensitive.
        QTest::newRow("differently cased method")
            << "InjectText" << QVariant(map({{"text", "x"}})) << false << kNull << "not implemented"
            << "";
    }

    void methodTable() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(bool, withOverlay);
        QFETCH(QVariant, reply);
        QFETCH(QString, error);
        QFETCH(QString, afterwards);

        // A fresh host per row, so the "before" snapshot never holds anything from an earlier row.
        hosttest::Harness h;
        // The setup calls the delegate directly instead of the channel, so it needs no replies and
        // sends no requests of its own.
        if (withOverlay) {
            h.delegate->setHotkeyMode(true);
            h.delegate->showBorderOverlay(false);
            h.delegate->updateWaveform(0.5 / 0.3);  // target level 1.667, shown level 0.5
            // Sample 4 is set by hand so the snapshot's level reads a known 0.5 whatever
            // updateWaveform stored.
            h.delegate->borderView->targetSamples[4] = 0.5;
        }
        const QString before = snapshot(h);
        const hosttest::Reply answer = h.call(method, arguments);
        // Harness::call gives up after 60 s; an unanswered call fails here rather than hanging.
        QVERIFY(answer.answered);

        // The error column picks the branch: "not implemented" expects MissingPluginException, any
        // other text an INVALID_ARGS PlatformException with exactly that message, and an empty one
        // a success with the exact reply value.
        if (error == "not implemented") {
            QVERIFY(answer.notImplemented);
        } else if (!error.isEmpty()) {
            QCOMPARE(answer.errorCode, std::optional<QString>("INVALID_ARGS"));
            QCOMPARE(answer.errorMessage, std::optional<QString>(error));
        } else {
            QVERIFY2(!answer.errorCode && !answer.notImplemented,
                     qPrintable(answer.errorMessage.value_or("")));
            QCOMPARE(answer.value, reply);
        }

        // After a failed call a round trip lets anything the host may have queued arrive, and then
        // the whole snapshot must be unchanged.
        if (!error.isEmpty()) {
            h.settle();
            QCOMPARE(snapshot(h), before);
            return;
        }
        // Delayed keystrokes (Return, 60 ms) are allowed to arrive.
        if (afterwards.startsWith('!')) {
            // Absence is checked once, right away.
            QVERIFY2(!snapshot(h).contains(afterwards.mid(1)), qPrintable(snapshot(h)));
        } else {
            // QTRY_VERIFY2 retries until its timeout, so fragments that show up late, such as a
            // delayed Return, still pass.
            QTRY_VERIFY2(snapshot(h).contains(afterwards), qPrintable(snapshot(h)));
        }
    }

    // The restore setting covers pastes that name no choice (the host's own paste on
    // release among them); an explicit choice wins.
    void clipboardRestoreSettingAppliesToPastesWithoutAChoice() {
        hosttest::Harness h;
        // Turns the delegate's restore setting on; the pastes below test which one counts.
        h.call("setClipboardRestore", map({{"enabled", true}}));
        // No restoreClipboard in the call, so the setting decides and the paste is marked for
        // restoring.
        h.call("pasteText", map({{"text", "a"}}));
        QVERIFY(h.fake.clipboardRestore);
        // An explicit false beats the setting for this paste only.
        h.call("pasteText", map({{"text", "b"}, {"restoreClipboard", false}}));
        QVERIFY(!h.fake.clipboardRestore);
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("showBorderOverlay", map({{"isConnecting", false}}));
        // The preview must exist before text is sent to it, so the test waits for it.
        QTRY_VERIFY(h.delegate->previewView);
        h.call("updateTranscriptPreview", map({{"text", "spoken"}}));
        // A hold-mode release pastes the preview text itself; that paste names no choice, so it
        // follows the setting again.
        h.delegate->hotkeyReleased();
        QTRY_COMPARE(h.fake.clipboardText, QString("spoken"));
        QVERIFY(h.fake.clipboardRestore);
    }

    // The focused window at a press and at a release goes to the module with the
    // callback; the host's own paste at release lands only in the window that had
    // the focus then.
    void releaseNamesTheFocusedWindow_data() {
        QTest::addColumn<QString>("focusAfterRelease");
        QTest::addColumn<QStringList>("keys");
        // Focus "7" matches the window at release, so the paste shortcut goes out; "8" means the
        // focus moved and no key is sent.
        QTest::newRow("focus stays") << "7" << QStringList{"⌘V"};
        QTest::newRow("focus moved before the paste") << "8" << QStringList{};
    }

    void releaseNamesTheFocusedWindow() {
        QFETCH(QString, focusAfterRelease);
        QFETCH(QStringList, keys);
        hosttest::Harness h;
        QStringList targets;
        // Records each callback as method@target straight from the delegate's signal, so the
        // focused window can be read without going through describe, which leaves it out.
        QObject::connect(h.delegate.get(), &host::AppDelegate::callbackSent,
                         [&](const QString& method, const QVariant& arguments) {
                             targets << method + "@" + arguments.toMap().value("target").toString();
                         });
        // The injection's idle signal marks the end of the host's paste, after which keystrokes
        // can be checked.
        QSignalSpy idle(&h.delegate->injection(), &host::TextInjection::idle);
        // The hotkey is control alone, so holding or releasing that modifier on the fake is a
        // press or a release.
        h.call("setHotkey", map({{"modifiers", QStringList{"control"}}}));
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("enableHotkeyMonitor");
        // Focus "6" at the press must show up as the press's target.
        h.fake.focus = "6";
        h.fake.setModifiers(host::modifier::control);
        h.call("showBorderOverlay", map({{"isConnecting", false}}));
        h.call("updateTranscriptPreview", map({{"text", "hello"}}));
        h.fake.focus = "7";
        // Releasing the modifier is the release; focus is "7" at this moment.
        h.fake.setModifiers(0);
        // Moving the focus afterwards takes effect before the host's delayed paste, which then
        // checks the window again.
        h.fake.focus = focusAfterRelease;
        QVERIFY(idle.wait(2000));
        QCOMPARE(h.fake.keystrokes, keys);
        // The text is on the clipboard in both rows, whether or not it was pasted.
        QCOMPARE(h.fake.clipboardText, QString("hello"));
        h.settle();
        // Only the hotkey callbacks are compared: the press names window 6, the release window 7,
        // whatever happened after.
        QCOMPARE(targets.filter("Hotkey"), (QStringList{"onHotkeyPressed@6", "onHotkeyReleased@7"}));
    }

    // Toggle mode types only final words: their interim tail shows above the capsule
    // while there is one. Hold mode keeps its preview whatever the text.
    void togglePreviewShowsTheInterimTail() {
        hosttest::Harness h;
        // Toggle mode: showing the capsule does not bring up a preview by itself.
        h.call("setHotkeyMode", map({{"holdMode", false}}));
        h.call("showBorderOverlay", map({{"isConnecting", false}}));
        QVERIFY(h.delegate->borderView);
        QVERIFY(!h.delegate->previewView);
        // The first non-empty text creates the preview, visible and placed wholly above the
        // capsule.
        h.call("updateTranscriptPreview", map({{"text", " bra"}}));
        QVERIFY(h.delegate->previewView);
        QCOMPARE(h.delegate->previewView->text, QString(" bra"));
        QVERIFY(h.delegate->previewView->isVisible());
        QVERIFY(h.delegate->previewView->geometry().bottom() < h.delegate->borderView->geometry().top());
        // Empty text removes the preview but keeps the capsule; the next text creates a new one.
        h.call("updateTranscriptPreview", map({{"text", ""}}));
        QVERIFY(!h.delegate->previewView);
        QVERIFY(h.delegate->borderView);
        h.call("updateTranscriptPreview", map({{"text", " fox"}}));
        QCOMPARE(h.delegate->previewView->text, QString(" fox"));
        // Hiding removes both views.
        h.call("hideBorderOverlay");
        QVERIFY(!h.delegate->previewView && !h.delegate->borderView);

        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("showBorderOverlay", map({{"isConnecting", false}}));
        // In hold mode the preview stays even for empty text.
        h.call("updateTranscriptPreview", map({{"text", ""}}));
        QVERIFY(h.delegate->previewView);
    }

    // The chord the app names is the one pressed; none, or one the host does not
    // know, leaves it to the platform's own rule.
    void pasteChordComesFromTheApp_data() {
        QTest::addColumn<QVariant>("chord");
        QTest::addColumn<int>("pressed");
        QTest::newRow("ctrl+v") << QVariant("ctrl+v") << int(host::PasteChord::controlV);
        QTest::newRow("ctrl+shift+v") << QVariant("ctrl+shift+v") << int(host::PasteChord::controlShiftV);
        QTest::newRow("shift+insert") << QVariant("shift+insert") << int(host::PasteChord::shiftInsert);
        // No chord, and a chord the host does not know, both fall back to automatic rather than
        // failing.
        QTest::newRow("none") << QVariant() << int(host::PasteChord::automatic);
        QTest::newRow("unknown") << QVariant("ctrl+alt+v") << int(host::PasteChord::automatic);
    }
    void pasteChordComesFromTheApp() {
        QFETCH(QVariant, chord);
        QFETCH(int, pressed);
        hosttest::Harness h;
        QVariantMap arguments = map({{"text", "Hi"}});
        // The chord is only added when the row has one, so "none" tests a map with no chord key at
        // all.
        if (chord.isValid()) arguments.insert("chord", chord);
        QCOMPARE(h.call("pasteText", arguments).value, QVariant("pasted"));
        // Exactly one paste, pressed with the expected chord.
        QCOMPARE(h.fake.pasteChords, QList<host::PasteChord>{host::PasteChord(pressed)});
    }

    // The press tells the app which application has the focus; so does the query.
    void pressNamesTheFocusedApplication() {
        hosttest::Harness h;
        // The fake's focused application: a list of class names and a window title.
        h.fake.focusedApplication = {{"xterm", "XTerm"}, "bash — ~"};
        QVariantMap pressed;
        QObject::connect(h.delegate.get(), &host::AppDelegate::callbackSent,
                         [&](const QString& method, const QVariant& arguments) {
                             if (method == "onHotkeyPressed") pressed = arguments.toMap();
                         });
        // The press is raised on the delegate directly; the signal handler above picks up its
        // arguments.
        h.delegate->hotkeyPressed();
        h.settle();
        QCOMPARE(pressed.value("windowClass").toStringList(), (QStringList{"xterm", "XTerm"}));
        QCOMPARE(pressed.value("windowTitle").toString(), QString("bash — ~"));
        // The query gives the same class list and title as the press.
        const QVariantMap answer = h.call("focusedApplication").value.toMap();
        QCOMPARE(answer.value("windowClass").toStringList(), (QStringList{"xterm", "XTerm"}));
        QCOMPARE(answer.value("windowTitle").toString(), QString("bash — ~"));
    }

    void sessionLimitationsReachTheModule() {
        host::FakePlatform fake;
        host::HostPlatform platform = fake.platform();
        // The text set on the platform comes back verbatim through the channel.
        platform.sessionLimitations = QStringLiteral("typed text reaches only X11 applications");
        hosttest::Harness h(platform);
        QCOMPARE(h.call("sessionLimitations").value, QVariant(platform.sessionLimitations));
    }

    // Setup offers the desktop's add-on only where the platform has one that is
    // not running; switching it on answers with what happened.
    void desktopExtensionOffer() {
        // The fake's default platform has no add-on: it is not needed, and switching it on fails.
        hosttest::Harness none;
        QCOMPARE(none.call("desktopExtensionNeeded").value, QVariant(false));
        QVERIFY(none.call("enableDesktopExtension").errorCode.has_value());

        host::FakePlatform fake;
        host::HostPlatform platform = fake.platform();
        bool running = false;
        // Both lambdas share running by reference, so enabling flips the answer of the next
        // desktopExtensionNeeded; running must outlive the Harness below.
        platform.desktopExtensionNeeded = [&running] { return !running; };
        platform.enableDesktopExtension = [&running] {
            running = true;
            return QStringLiteral("on");
        };
        hosttest::Harness h(platform);
        QCOMPARE(h.call("desktopExtensionNeeded").value, QVariant(true));
        QCOMPARE(h.call("enableDesktopExtension").value, QVariant("on"));
        QCOMPARE(h.call("desktopExtensionNeeded").value, QVariant(false));
    }

    // Log lines repeat arguments as sent; QTest::ignoreMessage fails the test if the named message
    // is not printed, so each expectation must come just before its call.
    void logLinesShowArgumentsAsReceived() {
        hosttest::Harness h;
        QTest::ignoreMessage(QtDebugMsg,
                             "🎹 Hotkey set - modifiers: [\"Ctrl\", \"option\"], key: Space, keyCode: 49");
        h.call("setHotkey", map({{"modifiers", QStringList{"Ctrl", "option"}}, {"key", "Space"}}));
        // With no fields the log prints keyCode 0, while the snapshot would show the unset code as
        // -1.
        QTest::ignoreMessage(QtDebugMsg, "🎹 Hotkey set - modifiers: [], key: none, keyCode: 0");
        h.call("setHotkey", map({}));
        QTest::ignoreMessage(QtDebugMsg, "🎨 Overlay style set: color=#fff, label=");
        h.call("setOverlayStyle", map({{"colorHex", "#fff"}, {"label", ""}}));
        // No arguments: colour and label print as nil.
        QTest::ignoreMessage(QtDebugMsg, "🎨 Overlay style set: color=nil, label=nil");
        h.call("setOverlayStyle");
        QTest::ignoreMessage(QtDebugMsg, "🎹 Hotkey mode set to: Hold");
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        QTest::ignoreMessage(QtDebugMsg, "🎹 Auto-inject suppression: false");
        h.call("setSuppressAutoInject", map({{"suppress", false}}));
        QTest::ignoreMessage(QtDebugMsg, "✅ Menu bar mode enabled");
        h.call("enableMenuBarMode");
        // Enabling twice logs once, but disabling twice logs twice, hence the two expectations.
        h.call("enableMenuBarMode");  // nothing printed the second time
        QTest::ignoreMessage(QtDebugMsg, "✅ Menu bar mode disabled");
        QTest::ignoreMessage(QtDebugMsg, "✅ Menu bar mode disabled");
        h.call("disableMenuBarMode");
        h.call("disableMenuBarMode");
        // With the login item failing, enabling still answers true, logs a warning, and the item
        // stays off.
        h.fake.loginItemFailure = "not allowed";
        QTest::ignoreMessage(QtWarningMsg, "❌ Failed to add to login items: not allowed");
        QCOMPARE(h.call("enableLaunchAtStartup").value, QVariant(true));
        QCOMPARE(h.call("isLaunchAtStartupEnabled").value, QVariant(false));
    }

    // The module delivers hold-mode text itself: on release the host keeps the overlay in its
    // processing state, and the next dictation's show starts it afresh.
    void suppressedReleaseThenNextShow() {
        hosttest::Harness h;
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        // With suppression on, the host does not paste on release; it hands the text to the module
        // instead.
        h.call("setSuppressAutoInject", map({{"suppress", true}}));
        h.call("showBorderOverlay", map({{"isConnecting", true}}));
        h.call("updateTranscriptPreview", map({{"text", "Hello wor"}}));
        h.delegate->hotkeyReleased();
        h.settle();
        // The release callback carries the preview text and nothing is put on the clipboard.
        QCOMPARE(h.callbacks, QStringList{"onHotkeyReleased(\"Hello wor\")"});
        QVERIFY(h.fake.clipboardText.isEmpty());
        // The capsule stays up in its processing state after the release.
        QVERIFY(h.delegate->borderView && h.delegate->borderView->isProcessing);

        // The next show clears processing on both the capsule and the preview and starts
        // connecting.
        h.call("showBorderOverlay", map({{"isConnecting", true}}));
        QVERIFY(!h.delegate->borderView->isProcessing);
        QVERIFY(h.delegate->borderView->isConnecting);
        QVERIFY(!h.delegate->previewView->isProcessing);
    }

    void withoutTrustInjectionRepliesTrueAndTypesNothing() {
        hosttest::Harness h;
        // Without trust the inject calls still answer as if they worked, but no keys are sent.
        h.fake.trusted = false;
        QCOMPARE(h.call("injectText", map({{"text", "abc"}})).value, QVariant(true));
        QCOMPARE(h.call("injectIncremental", map({{"oldText", ""}, {"newText", "abc"}})).value,
                 QVariant(true));
        QCOMPARE(h.call("injectEnter").value, QVariant("pressed"));
        QCOMPARE(h.call("hasPermissions").value, QVariant(false));
        // Asking without trust opens the settings once and answers false.
        QCOMPARE(h.call("requestPermissions").value, QVariant(false));
        QCOMPARE(h.fake.settingsOpened, 1);
        // Waits past the delayed Return so a late keystroke would be caught.
        QTest::qWait(100);  // past the Return delay
        QVERIFY(h.fake.keystrokes.isEmpty());
    }

    void wakeAndUpdateCallbacks() {
        hosttest::Harness h;
        // A short wake delay keeps the waits below brief.
        h.delegate->wakeUpdateCheckDelayMs = 50;
        // Until the app turns them on, a wake looks for nothing.
        h.fake.wake();
        h.settle();
        // Waits longer than the 50 ms delay, so an update check would have happened by now.
        QTest::qWait(100);
        QCOMPARE(h.callbacks, QStringList{"onSystemDidWake"});
        QCOMPARE(h.fake.updatersCreated, 0);
        QCOMPARE(h.call("setAutomaticUpdateChecks", map({{"enabled", true}})).value, QVariant(true));
        // Without arguments the call fails, leaving automatic checks on.
        QVERIFY(h.call("setAutomaticUpdateChecks").errorCode);
        h.callbacks.clear();

        // Two wakes give two callbacks and, after the delay, two checks.
        h.fake.wake();
        h.fake.wake();
        h.settle();
        QCOMPARE(h.callbacks, (QStringList{"onSystemDidWake", "onSystemDidWake"}));
        // No updater exists until the delayed checks run.
        QCOMPARE(h.fake.updatersCreated, 0);  // not before the delayed check
        QTRY_COMPARE(h.fake.updateChecks, 2);
        // A manual check adds a third; by now exactly one updater has been created for all of
        // them.
        QCOMPARE(h.call("checkForUpdates").value, QVariant(true));
        QCOMPARE(h.fake.updateChecks, 3);
        QCOMPARE(h.fake.updatersCreated, 1);

        // The updater's answers reach the module as callbacks; describe shows the version from the
        // version field.
        h.fake.updaterDelegate.didFindValidUpdate("1.2.3");
        h.fake.updaterDelegate.didNotFindUpdate();
        h.settle();
        // mid(2) skips the two wake callbacks still in the list.
        QCOMPARE(h.callbacks.mid(2), (QStringList{"onUpdateAvailable(1.2.3)", "onNoUpdateAvailable"}));
    }

    void menuBarClicks() {
        hosttest::Harness h;
        QWidget window;
        // The status item acts on this window, which lives only as long as the test.
        h.delegate->mainWindow = &window;
        h.call("enableMenuBarMode");
        // Recording is shown because the status item is up.
        h.call("setMenuBarRecording", map({{"isRecording", true}}));
        QVERIFY(h.fake.statusRecording);
        // A plain click leaves the window hidden; an alternate click shows it.
        h.fake.clickStatusItem(host::StatusItem::Click::Plain);
        QVERIFY(!window.isVisible());
        h.fake.clickStatusItem(host::StatusItem::Click::Alternate);
        QVERIFY(window.isVisible());
        h.settle();
        // Both clicks reach the module as the same callback.
        QCOMPARE(h.callbacks, (QStringList{"onMenuBarClicked", "onMenuBarClicked"}));
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestBridgeProtocol)
#include "test_bridge_protocol.moc"
