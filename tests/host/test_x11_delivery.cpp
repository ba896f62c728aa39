// Text into the window the user meant, with the user's hands still on the
// keyboard: the X11 backend against real windows of other processes, with keys
// pressed by another client as a user would.
#include <QElapsedTimer>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include "host/platform/x11/x11_platform.h"
#include "tests/host/host_test_support.h"
// Xlib's macros last.
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "tests/host/x11_test_support.h"

namespace {

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

constexpr int kCtrl = 37;
constexpr int kAlt = 64;

// The user's keyboard: keys through XTest from another connection.
class User {
public:
    User() : _display(XOpenDisplay(nullptr)) {}
    // A test that stops early must not leave a key held for the next one.
    ~User() {
        if (!_display) return;
        for (int keycode : std::as_const(_down)) key(keycode, false);
        XCloseDisplay(_display);
    }
    void key(int keycode, bool press) {
        XTestFakeKeyEvent(_display, keycode, press ? True : False, CurrentTime);
        XSync(_display, False);
        if (press) {
            _down.insert(keycode);
        } else {
            _down.remove(keycode);
        }
    }
    // Blocks until the server has taken `count` key presses from anyone, as
    // raw events: a job is under way only once its keys are there.
    bool awaitKeyPresses(int count, int timeoutMs) {
        int major = 2, minor = 0;
        if (XIQueryVersion(_display, &major, &minor) != Success) return false;
        XIEventMask mask;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = sizeof(bits);
        mask.mask = bits;
        XISelectEvents(_display, DefaultRootWindow(_display), &mask, 1);
        XSync(_display, False);
        QElapsedTimer clock;
        clock.start();
        int seen = 0;
        while (seen < count && clock.elapsed() < timeoutMs) {
            if (!XPending(_display)) {
                // The job is started from this thread's event loop.
                QTest::qWait(1);
                continue;
            }
            XEvent event;
            XNextEvent(_display, &event);
            if (event.xcookie.type == GenericEvent && event.xcookie.evtype == XI_RawKeyPress) ++seen;
        }
        mask.mask_len = 0;
        XISelectEvents(_display, DefaultRootWindow(_display), &mask, 1);
        XSync(_display, False);
        return seen >= count;
    }
    bool isDown(int keycode) {
        char keys[32] = {};
        XQueryKeymap(_display, keys);
        return keys[keycode / 8] & (1 << (keycode % 8));
    }

private:
    Display* _display;
    QSet<int> _down;
};

// A bridge call whose answer comes later.
struct Pending {
    bool answered = false;
    QVariant value;
};

std::shared_ptr<Pending> callLater(hosttest::Harness& h, const QString& method,
                                   const QVariantMap& arguments) {
    auto pending = std::make_shared<Pending>();
    h.app->invokeMethod(
        method, arguments,
        [pending](const QVariant& value) {
            pending->answered = true;
            pending->value = value;
        },
        [pending](const std::exception_ptr&) { pending->answered = true; });
    return pending;
}

// Letters whose Ctrl shortcuts change a text field (select all, undo, cut…) or
// put control bytes into a terminal; long enough to outlast a busy machine's
// delays, in short lines a text field takes quickly.
QString longText() {
    QString text;
    while (text.size() < 120000)
        text += QStringLiteral("a quick brown fox jumps over the lazy dog; zebra vex\n");
    return text;
}

// What the window shows: the terminal receives Return as CR.
QString received(const x11test::Receiver& receiver) {
    return receiver.text().replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

}  // namespace

class TestX11Delivery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run inside scripts/with-test-session.sh");
        QVERIFY2(!QStandardPaths::findExecutable("xterm").isEmpty(), "xterm is needed");
    }

    // Hold mode, the user presses the next dictation's hotkey while the previous
    // text is due: the paste waits as long as they hold it (longer than any bound
    // it used to have), their keys stay down, the monitor sees no release, and the
    // text lands once they let go. The paste's own Ctrl (the hotkey's modifier)
    // is not taken for the user's.
    void aPasteWaitsForTheHeldHotkeyWithoutLiftingIt_data() {
        QTest::addColumn<QStringList>("hotkey");
        QTest::addColumn<QList<int>>("keys");
        QTest::newRow("ctrl+alt") << QStringList{"control", "option"} << QList<int>{kCtrl, kAlt};
        QTest::newRow("ctrl") << QStringList{"control"} << QList<int>{kCtrl};
    }

    void aPasteWaitsForTheHeldHotkeyWithoutLiftingIt() {
        QFETCH(QStringList, hotkey);
        QFETCH(QList<int>, keys);
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        User user;
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("setHotkey", map({{"modifiers", hotkey}}));
        h.call("enableHotkeyMonitor");
        h.settle();

        for (int key : keys) user.key(key, true);
        QTRY_COMPARE(h.callbacks, QStringList{"onHotkeyPressed"});
        auto paste = callLater(h, "pasteText", map({{"text", "first dictation"}}));
        QTest::qWait(2000);
        h.settle();
        QVERIFY(!paste->answered);
        QCOMPARE(h.callbacks, QStringList{"onHotkeyPressed"});
        for (int key : keys) QVERIFY(user.isDown(key));
        QCOMPARE(receiver.text(), QString());

        for (int key : keys) user.key(key, false);
        QTRY_VERIFY(paste->answered);
        QCOMPARE(paste->value, QVariant("pasted"));
        QTRY_COMPARE(receiver.text(), QString("first dictation"));
        QTest::qWait(200);
        h.settle();
        QCOMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyReleased(\"\")"}));
    }

    // The focus moved to another window between the release and the paste: nothing
    // is pasted or pressed anywhere, the text waits on the clipboard.
    void nothingLandsWhenTheFocusMoved() {
        x11test::QtReceiver meant;
        QVERIFY(meant.start());
        host::x11::Platform platform;
        host::HostPlatform backends = platform.platform();
        hosttest::Harness h(backends);
        QTRY_COMPARE(backends.focusedWindow(), meant.windowId);
        const QString target = backends.focusedWindow();
        x11test::QtReceiver other;
        QVERIFY(other.start());
        QTRY_COMPARE(backends.focusedWindow(), other.windowId);

        QCOMPARE(h.call("pasteText", map({{"text", "meant for the first"}, {"target", target}})).value,
                 QVariant("focusChanged"));
        QCOMPARE(h.call("injectEnter", map({{"target", target}})).value, QVariant("focusChanged"));
        QCOMPARE(x11test::run("xclip", {"-o", "-selection", "clipboard"}), QString("meant for the first"));
        // Into the window that has the focus, the same calls go through.
        QCOMPARE(h.call("pasteText", map({{"text", "here"}, {"target", other.windowId}})).value,
                 QVariant("pasted"));
        QCOMPARE(h.call("injectEnter", map({{"target", other.windowId}})).value, QVariant("pressed"));
        QCOMPARE(h.call("injectText", map({{"text", "x"}})).value, QVariant(true));
        QTRY_COMPARE(other.text(), QString("here\nx"));
        QCOMPARE(meant.text(), QString());
    }

    // One Return per call: "a", Return, "b" is two lines, not three.
    void enterIsOneReturn() {
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        h.call("injectText", map({{"text", "a"}}));
        QCOMPARE(h.call("injectEnter").value, QVariant("pressed"));
        h.call("injectText", map({{"text", "b"}}));
        QTRY_COMPARE(receiver.text(), QString("a\nb"));
        QTest::qWait(200);
        QCOMPARE(receiver.text(), QString("a\nb"));
    }

    // The user lets go of a hotkey's modifiers before its letter: a text typed at once
    // that starts with that letter waits for it, instead of losing it to the held key.
    void aLetterStillHeldIsWaitedFor() {
        x11test::QtReceiver receiver;
        QVERIFY(receiver.start());
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        User user;
        constexpr int kG = 42;
        user.key(kG, true);
        auto typing = callLater(h, "injectText", map({{"text", "Good grief"}}));
        QTest::qWait(300);
        QVERIFY(!typing->answered);
        user.key(kG, false);
        QTRY_VERIFY_WITH_TIMEOUT(typing->answered, 10000);
        // The user's own key reached the window too (nothing grabs it here).
        QTRY_VERIFY(receiver.text().endsWith(QString("Good grief")));
        const QString usersOwn = receiver.text().chopped(10);
        QVERIFY2(!usersOwn.isEmpty() && usersOwn.count(QChar('g')) == usersOwn.size(),
                 qPrintable(receiver.text()));
    }

    // The user presses Ctrl while a long text is being typed: typing pauses until
    // it is up again, no letter becomes a shortcut, and the text arrives whole.
    void ctrlPressedMidTypingPausesIt_data() {
        QTest::addColumn<QString>("receiverKind");
        QTest::newRow("qt") << "qt";
        QTest::newRow("xterm") << "xterm";
    }

    void ctrlPressedMidTypingPausesIt() {
        QFETCH(QString, receiverKind);
        std::unique_ptr<x11test::Receiver> receiver;
        if (receiverKind == "xterm") {
            auto xterm = std::make_unique<x11test::XtermReceiver>();
            QVERIFY(xterm->start());
            receiver = std::move(xterm);
        } else {
            auto qt = std::make_unique<x11test::QtReceiver>();
            QVERIFY(qt->start());
            receiver = std::move(qt);
        }
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        User user;
        const QString text = longText();
        auto typing = callLater(h, "injectText", map({{"text", text}}));
        // A few hundred of its 120,000 characters out, whatever the machine's speed.
        QVERIFY(user.awaitKeyPresses(300, 20000));
        // Another client's key waits while the job holds the server a few ms at a time:
        // on a busy machine it can land half a second later, still early in the job.
        user.key(kCtrl, true);
        // The receiver catches up with what went out before the Ctrl.
        QTRY_VERIFY_WITH_TIMEOUT(!received(*receiver).isEmpty(), 20000);
        QTest::qWait(300);
        // Paused, not finished: the Ctrl came in the middle of the job, with part
        // of the text already there and right.
        QVERIFY(!typing->answered);
        const QString sofar = received(*receiver);
        QVERIFY2(!sofar.isEmpty() && sofar.size() < text.size(), qPrintable(QString::number(sofar.size())));
        QVERIFY(text.startsWith(sofar));
        user.key(kCtrl, false);
        QTRY_VERIFY_WITH_TIMEOUT(typing->answered, 60000);
        // A deadline, not a pace: under sanitizers on a busy machine the receiver
        // takes a minute to draw 120,000 characters.
        QTRY_COMPARE_WITH_TIMEOUT(received(*receiver).size(), text.size() - 1, 180000);
        // The last line break is dropped, as typing always does.
        QCOMPARE(received(*receiver), text.chopped(1));
    }
};

QTEST_MAIN(TestX11Delivery)
#include "test_x11_delivery.moc"
