// The X11 keyboard monitor against a real X server: grabs by other clients,
// layouts whose letters sit elsewhere, AltGr.
#include <QStandardPaths>
#include <QTest>

#include "host/platform/x11/x11_platform.h"
#include "tests/host/host_test_support.h"
// Xlib's macros last.
#include <X11/extensions/XTest.h>

#include "tests/host/x11_test_support.h"

namespace {

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

// Physical keys by X keycode (evdev numbering, as Xvfb uses).
constexpr int kCtrl = 37;
constexpr int kShift = 50;
constexpr int kAlt = 64;
constexpr int kAltGr = 108;
constexpr int kG = 42;
constexpr int kO = 32;
constexpr int kK = 45;

// A second client of the display: presses keys through XTest as a user would
// (another injector to our monitor), and can grab the keyboard like a window
// switcher, a menu or a password prompt.
class OtherClient {
public:
    OtherClient() : _display(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (_display) XCloseDisplay(_display);
    }
    bool grabKeyboard() {
        const int status = XGrabKeyboard(_display, DefaultRootWindow(_display), False, GrabModeAsync,
                                         GrabModeAsync, CurrentTime);
        XSync(_display, False);
        return status == GrabSuccess;
    }
    void ungrabKeyboard() {
        XUngrabKeyboard(_display, CurrentTime);
        XSync(_display, False);
    }
    void key(int keycode, bool press) {
        XTestFakeKeyEvent(_display, keycode, press ? True : False, CurrentTime);
        XSync(_display, False);
    }
    void down(std::initializer_list<int> keycodes) {
        for (int keycode : keycodes) key(keycode, true);
    }
    void up(std::initializer_list<int> keycodes) {
        for (int keycode : keycodes) key(keycode, false);
    }

private:
    Display* _display;
};

// Whether a passive grab of the key with these modifiers is free: the server
// refuses a second client the same grab (BadAccess).
bool otherClientCanGrab(int keycode, unsigned mods) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    static bool refused = false;
    refused = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess) refused = true;
        return 0;
    });
    XGrabKey(display, keycode, mods, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return !refused;
}

}  // namespace

class TestX11Hotkeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run inside scripts/with-test-session.sh");
        QVERIFY2(!QStandardPaths::findExecutable("xterm").isEmpty(), "xterm is needed");
    }

    // A hotkey with a letter, held with auto-repeat: in an xterm Ctrl+Shift+G is a
    // BEL byte (the bell) each time, in a text field Alt+G is a "g". With the
    // hotkey ours, the window gets nothing but the "ok" typed afterwards (which
    // shows it was listening); without the monitor the same keys do reach it, so
    // the check cannot pass by accident. The repeats go as the server sends
    // auto-repeat to clients (release and press again while held) and as repeated
    // presses (xdotool keydown again).
    void aHotkeyWithAKeyNeverReachesTheFocusedWindow_data() {
        QTest::addColumn<QString>("receiverKind");
        QTest::addColumn<QStringList>("modifiers");
        QTest::addColumn<QList<int>>("modifierKeys");
        QTest::addColumn<bool>("monitoring");
        QTest::addColumn<bool>("capsLock");
        const QStringList ctrlShift{"control", "shift"};
        const QList<int> ctrlShiftKeys{kCtrl, kShift};
        QTest::newRow("xterm ctrl+shift+g, monitored")
            << "xterm" << ctrlShift << ctrlShiftKeys << true << false;
        QTest::newRow("xterm ctrl+shift+g, monitored, Caps Lock on")
            << "xterm" << ctrlShift << ctrlShiftKeys << true << true;
        QTest::newRow("xterm ctrl+shift+g, not monitored")
            << "xterm" << ctrlShift << ctrlShiftKeys << false << false;
        QTest::newRow("qt alt+g, monitored")
            << "qt" << QStringList{"option"} << QList<int>{kAlt} << true << false;
        QTest::newRow("qt alt+g, monitored, Caps Lock on")
            << "qt" << QStringList{"option"} << QList<int>{kAlt} << true << true;
        QTest::newRow("qt alt+g, not monitored")
            << "qt" << QStringList{"option"} << QList<int>{kAlt} << false << false;
    }

    void aHotkeyWithAKeyNeverReachesTheFocusedWindow() {
        QFETCH(QString, receiverKind);
        QFETCH(QStringList, modifiers);
        QFETCH(QList<int>, modifierKeys);
        QFETCH(bool, monitoring);
        QFETCH(bool, capsLock);
        x11test::KeyboardLayout layout("us", {}, 0, capsLock);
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
        OtherClient other;
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("registerModeHotkey", map({{"modeId", "fix"}, {"modifiers", modifiers}, {"key", "g"}}));
        if (monitoring) h.call("enableHotkeyMonitor");
        h.settle();

        for (int key : modifierKeys) other.key(key, true);
        other.key(kG, true);
        for (int i = 0; i < 5; ++i) {
            other.key(kG, false);
            other.key(kG, true);
        }
        for (int i = 0; i < 3; ++i) other.key(kG, true);
        other.key(kG, false);
        for (int key : modifierKeys) other.key(key, false);
        other.down({kO});
        other.up({kO});
        other.down({kK});
        other.up({kK});

        const QString ok = capsLock ? "OK" : "ok";
        if (monitoring) {
            QTRY_COMPARE(receiver->text(), ok);
            QTest::qWait(200);
            QCOMPARE(receiver->text(), ok);
            QTRY_VERIFY(h.callbacks.contains("onModeHotkeyPressed(fix)"));
            QTRY_VERIFY(h.callbacks.contains("onModeHotkeyReleased(fix,\"\")"));
        } else {
            QTRY_VERIFY(receiver->text().endsWith(ok));
            const QString stray = receiverKind == "xterm" ? QString(QChar(7)) : QString("g");
            QVERIFY2(receiver->text().contains(stray, Qt::CaseInsensitive), qPrintable(receiver->text()));
        }
    }

    // The grabs follow the hotkeys and go with the monitor.
    void grabsFollowTheHotkeys() {
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        h.call("setHotkey", map({{"modifiers", QStringList{"option"}}, {"key", "f5"}}));
        h.call("enableHotkeyMonitor");
        // Another client that asks for the same passive grab is refused while ours holds.
        QVERIFY(!otherClientCanGrab(71, Mod1Mask));
        h.call("setHotkey", map({{"modifiers", QStringList{"option"}}, {"key", "f6"}}));
        QVERIFY(otherClientCanGrab(71, Mod1Mask));
        QVERIFY(!otherClientCanGrab(72, Mod1Mask));
        h.call("disableHotkeyMonitor");
        QVERIFY(otherClientCanGrab(72, Mod1Mask));
    }

    // Alt+Tab: Alt goes down, the window manager grabs, Alt comes up during the grab.
    void keysReleasedDuringAnotherClientsGrabAreNotLeftDown() {
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        OtherClient other;
        h.call("setHotkey", map({{"modifiers", QStringList{"control", "option"}}}));
        h.call("enableHotkeyMonitor");

        other.down({kAlt});
        QVERIFY(other.grabKeyboard());
        other.up({kAlt});
        other.ungrabKeyboard();
        other.down({kCtrl});
        other.up({kCtrl});
        h.settle();
        QTest::qWait(100);
        h.settle();
        QCOMPARE(h.callbacks, QStringList{});

        // The full combination counts during a grab and after it.
        QVERIFY(other.grabKeyboard());
        other.down({kCtrl, kAlt});
        QTRY_COMPARE(h.callbacks, QStringList{"onHotkeyPressed"});
        other.up({kAlt, kCtrl});
        other.ungrabKeyboard();
        other.down({kCtrl, kAlt});
        QTRY_COMPARE(h.callbacks, (QStringList{"onHotkeyPressed", "onHotkeyPressed"}));
        other.up({kAlt, kCtrl});
    }

    void hotkeysFollowThePhysicalKey_data() {
        QTest::addColumn<QString>("layouts");
        QTest::addColumn<QStringList>("modifiers");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<int>>("keycodes");
        QTest::addColumn<bool>("fires");
        // Russian active: the key prints "р", it is still the H key.
        QTest::newRow("ru,us: letter")
            << "ru,us" << QStringList{"control"} << "h" << QList<int>{kCtrl, 43} << true;
        // AZERTY: the digit row prints "&é\"…" unshifted.
        QTest::newRow("fr: digit") << "fr" << QStringList{"control"} << "1" << QList<int>{kCtrl, 10} << true;
        QTest::newRow("fr: letter by position")
            << "fr" << QStringList{"control"} << "q" << QList<int>{kCtrl, 24} << true;
        // The key that prints "q" on AZERTY is the A key.
        QTest::newRow("fr: not by the printed letter")
            << "fr" << QStringList{"control"} << "q" << QList<int>{kCtrl, 38} << false;
        // AltGr (ISO_Level3_Shift) is the right Alt key: option.
        QTest::newRow("de: AltGr") << "de" << QStringList{"option"} << "e" << QList<int>{kAltGr, 26} << true;
        QTest::newRow("us: right Alt")
            << "us" << QStringList{"option"} << "e" << QList<int>{kAltGr, 26} << true;
    }

    void hotkeysFollowThePhysicalKey() {
        QFETCH(QString, layouts);
        QFETCH(QStringList, modifiers);
        QFETCH(QString, key);
        QFETCH(QList<int>, keycodes);
        QFETCH(bool, fires);
        x11test::KeyboardLayout layout(layouts);
        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        OtherClient other;
        h.call("setHotkey", map({{"modifiers", modifiers}, {"key", key}}));
        h.call("enableHotkeyMonitor");

        for (int keycode : keycodes) other.key(keycode, true);
        for (auto it = keycodes.crbegin(); it != keycodes.crend(); ++it) other.key(*it, false);
        if (fires) {
            QTRY_COMPARE(h.callbacks, QStringList{"onHotkeyPressed"});
        } else {
            QTest::qWait(200);
            h.settle();
            QCOMPARE(h.callbacks, QStringList{});
        }
    }
};

QTEST_MAIN(TestX11Hotkeys)
#include "test_x11_hotkeys.moc"
