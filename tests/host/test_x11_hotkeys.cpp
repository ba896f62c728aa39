// The X11 keyboard monitor against a real X server: grabs by other clients,
// layouts whose letters sit elsewhere, AltGr.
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
constexpr int kAlt = 64;
constexpr int kAltGr = 108;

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

}  // namespace

class TestX11Hotkeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run inside scripts/with-test-session.sh");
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
