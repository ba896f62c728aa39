// The recording overlay and the live preview open on the screen that holds the
// focused window, on a display with two screens side by side (run through
// tests/host/two_screens.sh).
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include "host/platform/x11/x11_platform.h"
#include "tests/host/host_test_support.h"
// Xlib's macros last.
#include "tests/host/x11_test_support.h"

namespace {

QVariantMap map(std::initializer_list<std::pair<const QString, QVariant>> values) {
    return QVariantMap(values);
}

// Where the X server has a window, in root coordinates.
QRect serverGeometry(const QWidget* widget) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    Window child = 0;
    int x = 0;
    int y = 0;
    XWindowAttributes attributes{};
    const Window window = Window(widget->winId());
    XGetWindowAttributes(display, window, &attributes);
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return QRect(x, y, attributes.width, attributes.height);
}

}  // namespace

class TestX11OverlayScreens : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens[0]->geometry(), QRect(0, 0, 1280, 800));
        QCOMPARE(screens[1]->geometry(), QRect(1280, 0, 1280, 800));
    }

    // A failed case must not leave the hotkey held for the next.
    void cleanup() { x11test::xdotool({"keyup", "ctrl+alt"}); }

    void overlaysOpenOnTheScreenOfTheFocusedWindow_data() {
        QTest::addColumn<int>("screenIndex");
        QTest::newRow("right") << 1;
        QTest::newRow("left") << 0;
    }

    void overlaysOpenOnTheScreenOfTheFocusedWindow() {
        QFETCH(int, screenIndex);
        QScreen* screen = QGuiApplication::screens()[screenIndex];
        const QRect area = screen->geometry();

        x11test::QtReceiver receiver;
        QVERIFY(receiver.start());
        // No window manager: the window goes where it is told.
        x11test::xdotool({"windowmove", "--sync", receiver.windowId, QString::number(area.x() + 200), "120"});
        receiver.focus();
        QCOMPARE(x11test::focusedWindow(), receiver.windowId);

        host::x11::Platform platform;
        hosttest::Harness h(platform.platform());
        h.call("setHotkeyMode", map({{"holdMode", true}}));
        h.call("setHotkey", map({{"modifiers", QStringList{"control", "option"}}}));
        h.call("enableHotkeyMonitor");

        x11test::xdotool({"keydown", "ctrl+alt"});
        QTRY_COMPARE(h.callbacks, QStringList{"onHotkeyPressed"});
        h.call("showBorderOverlay", map({{"isConnecting", false}}));
        h.call("updateTranscriptPreview", map({{"text", "on this screen"}}));

        QPointer<QWidget> border(h.delegate->borderView.data());
        QPointer<QWidget> preview(h.delegate->previewView.data());
        QVERIFY(border && preview);
        for (QWidget* overlay : {border.data(), preview.data()}) {
            QVERIFY(overlay->isVisible());
            QCOMPARE(overlay->screen(), screen);
            QTRY_VERIFY2(area.contains(serverGeometry(overlay)),
                         qPrintable(QStringLiteral("%1 at %2,%3")
                                        .arg(overlay->metaObject()->className())
                                        .arg(serverGeometry(overlay).x())
                                        .arg(serverGeometry(overlay).y())));
        }
        // For a person to look at: both screens with the overlays up.
        QDir().mkpath(QStringLiteral(QUILLON_SCREENSHOT_DIR));
        screen->grabWindow(0, -area.x(), 0, 2560, 800)
            .save(QStringLiteral(QUILLON_SCREENSHOT_DIR "/overlays-on-screen-%1.png").arg(screenIndex));
        // The focus stayed with the user's window.
        QCOMPARE(x11test::focusedWindow(), receiver.windowId);

        x11test::xdotool({"keyup", "ctrl+alt"});
        QTRY_VERIFY(h.callbacks.size() == 2);
        QTRY_VERIFY(!border);
    }
};

QTEST_MAIN(TestX11OverlayScreens)
#include "test_x11_overlay_screens.moc"
