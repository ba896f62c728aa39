/*
 * Tests the X11 backend inside a running X session. Each test builds its own host::x11::Platform,
 * wraps it in a hosttest::Harness, drives it by method name through h.call, and checks the outcome
 * in three places: a Qt receiver window run by another process, keystrokes sent with xdotool, and
 * the harness's recorded callbacks. The last test starts a private Xvfb and kills it, to see the
 * monitor and the key sender outlive their display.
 */
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "host/platform/x11/x11_platform.h"
#include "tests/host/host_test_support.h"
// Xlib's macros last.
#include "tests/host/x11_test_support.h"

namespace {

QString runXdotool(const QStringList& arguments) {
    return x11test::xdotool(arguments);
}

// QMap::insert replaces an existing value, so if a key is repeated the last pair wins.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

using x11test::focusedWindow;
using Receiver = x11test::QtReceiver;

}  // namespace

class TestX11Backend : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // initTestCase runs before any test, so a failure here stops the whole run with the hint
        // as its message.
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run inside scripts/with-test-session.sh");
        QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is needed");
    }

    void typedTextLandsExactlyWhileOverlaysAreUp() {
        Receiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("showBorderOverlay", map({{"isConnecting", false}}));
        h.call("updateTranscriptPreview", map({{"text", "live preview"}}));
        // Both overlays are visible before typing starts, so the checks below show they take
        // neither the text nor the focus.
        QVERIFY(h.delegate->borderView && h.delegate->borderView->isVisible());
        QVERIFY(h.delegate->previewView && h.delegate->previewView->isVisible());

        const QString text = QString::fromUtf8("Hello wörld €5 👍 日本\nnext");
        QCOMPARE(h.call("injectText", map({{"text", text + "\n"}})).value, QVariant(true));
        QTRY_COMPARE(receiver.text(), text);
        QCOMPARE(focusedWindow(), receiver.windowId);

        // Only the suffix after the shared prefix "next" arrives, so the receiver gains " 日本語 ça!"
        // and not a second "next".
        h.call("injectIncremental",
               map({{"oldText", "next"}, {"newText", QString::fromUtf8("next 日本語 ça!")}}));
        QTRY_COMPARE(receiver.text(), text + QString::fromUtf8(" 日本語 ça!"));
        // One Return.
        QCOMPARE(h.call("injectEnter").value, QVariant("pressed"));
        QTRY_COMPARE(receiver.text(), text + QString::fromUtf8(" 日本語 ça!\n"));
        h.call("injectText", map({{"text", "end"}}));
        QTRY_COMPARE(receiver.text(), text + QString::fromUtf8(" 日本語 ça!\nend"));
        QCOMPARE(focusedWindow(), receiver.windowId);
    }

    void heldHotkeyReachesTheModuleAndReleasePastesThePreview() {
        Receiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());

        h.call("setHotkeyMode", map({{"holdMode", true}}));
        // The xdotool ctrl+alt chord below is what triggers this hotkey, so "control" and "option"
        // must resolve to those two modifiers.
        h.call("setHotkey", map({{"modifiers", QStringList{"control", "option"}}}));
        h.call("enableHotkeyMonitor");
        QVERIFY(h.delegate->hotkeys().isMonitoring());

        runXdotool({"keydown", "ctrl+alt"});
        // In hold mode a press alone yields only onHotkeyPressed; the release comes later with the
        // text.
        QTRY_COMPARE(h.callbacks, QStringList{"onHotkeyPressed"});
        const QString dictated = QString::fromUtf8("dictated text ✓ 日本");
        h.call("showBorderOverlay", map({{"isConnecting", false}}));
        h.call("updateTranscriptPreview", map({{"text", dictated}}));

        runXdotool({"keyup", "ctrl+alt"});
        // The release reports the preview text, removes the border overlay, and leaves the text on
        // the clipboard.
        QTRY_COMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyReleased(\"" + dictated + "\")"}));
        QVERIFY(!h.delegate->borderView);
        QCOMPARE(QGuiApplication::clipboard()->text(), dictated);
        // Ctrl+V goes out once the modifiers are up; we stay the clipboard owner.
        QTRY_COMPARE(receiver.text(), dictated);
    }

    void ourOwnTypingIsNotTakenForTheHotkey() {
        Receiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        // A bare key with no modifiers, so every "h" the backend types would match it if it were
        // counted.
        h.call("setHotkey", map({{"modifiers", QStringList{}}, {"key", "h"}}));
        h.call("enableHotkeyMonitor");

        h.call("injectText", map({{"text", "hhh"}}));
        QTRY_COMPARE(receiver.text(), QString("hhh"));
        // settle lets pending events arrive, so the empty comparison is not passing only because
        // nothing has been processed yet.
        h.settle();
        QCOMPARE(h.callbacks, QStringList{});

        // Another injector on the same XTest device still counts as the user.
        runXdotool({"key", "h"});
        QTRY_COMPARE(h.callbacks, QStringList{"onHotkeyPressed"});
    }

    void displayThatGoesAwayEndsTheMonitor() {
        QProcess xvfb;
        // With -displayfd 1, Xvfb writes its display number to stdout once it is ready; a number
        // such as 99 becomes ":99" below.
        xvfb.start(QStringLiteral("Xvfb"),
                   {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        QVERIFY(xvfb.waitForStarted(5000));
        QTRY_VERIFY(xvfb.canReadLine());
        const QByteArray display = ":" + xvfb.readLine().trimmed();

        // The monitor and the sender each open their own connection to this display, not to
        // DISPLAY.
        host::x11::KeyboardMonitor monitor(display);
        host::x11::KeySender keys(display);
        QSignalSpy lost(&monitor, &host::x11::KeyboardMonitor::connectionLost);
        int events = 0;
        QVERIFY(monitor.start([&](const host::KeyEvent&) { ++events; }));
        // A fresh server holds no modifiers, so heldModifiers must report an empty set.
        QCOMPARE(keys.heldModifiers(), host::ModifierSet(0));

        QTest::ignoreMessage(QtWarningMsg,
                             "❌ Hotkey monitor: the X display connection was lost; monitoring stopped");
        xvfb.kill();
        xvfb.waitForFinished(5000);
        // Killing the server has to raise connectionLost within 5 s and leave the monitor stopped.
        QVERIFY(lost.wait(5000));
        QVERIFY(!monitor.isRunning());

        // Typing at a display that is gone does nothing, and says so once.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("❌ X11: cannot open display"));
        QTest::ignoreMessage(QtWarningMsg, "❌ Typing: no X display to type into");
        bool done = false;
        // The completion callback still runs on a dead display; otherwise the wait for done would
        // time out.
        keys.type({host::TypingStep{false, "x"}}, [&] { done = true; });
        QTRY_VERIFY(done);
        QCOMPARE(events, 0);
    }
};

QTEST_MAIN(TestX11Backend)
#include "test_x11_backend.moc"
