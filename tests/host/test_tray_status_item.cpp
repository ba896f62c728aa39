/*
 * Tests host::x11::TrayStatusItem on a real XEmbed tray run as a trayer process under the test X
 * server, driving it through hosttest::Harness calls just as the module would. Results are read
 * back from the screen: the icon's area is grabbed and its white and red pixels are counted,
 * clicks are sent with xdotool, and Qt messages are captured to count tray warnings. The slots
 * depend on running in declared order: the first starts the tray, the click and menu tests use the
 * docked icon and the menu it leaves behind, and the last removes the icon.
 */
#include <QAction>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include "host/platform/x11/tray_status_item.h"
#include "tests/host/host_test_support.h"

namespace {

// Collects every Qt message. The handler that was installed before is still called, so output
// still reaches the log.
QStringList gLog;
QtMessageHandler gPrevious = nullptr;
void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    gLog << message;
    if (gPrevious) gPrevious(type, context, message);
}

// Builds the argument map for a harness call from key and value pairs.
QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries) {
    QVariantMap m;
    for (const auto& [k, v] : entries) m.insert(k, v);
    return m;
}

// Waits up to 5 s for xdotool to finish, and ignores its exit status.
void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(5000);
}

// What the screen shows where the icon sits.
struct Pixels {
    int white = 0;
    int red = 0;
};

// Window id 0 grabs the given rectangle of the whole screen.
QImage grab(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

Pixels pixelsAt(const QRect& area) {
    Pixels pixels;
    // With no icon the area is invalid and both counts stay zero, so a polling check keeps waiting
    // instead of failing.
    if (!area.isValid()) return pixels;
    const QImage image = grab(area);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Brighter than the tray's light grey background.
            if (c.red() > 240 && c.green() > 240 && c.blue() > 240) ++pixels.white;
            // Counts strong red with little green and blue: the idle icon must show none, and the
            // recording icon must show no white.
            if (c.red() > 180 && c.green() < 110 && c.blue() < 110) ++pixels.red;
        }
    }
    return pixels;
}

// The tray's corner, four times enlarged, for a person to look at.
void saveScreenshot(const QRect& area, const QString& name) {
    QDir().mkpath(QStringLiteral(QUILLON_SCREENSHOT_DIR));
    // Covers 60 px on each side of the icon and runs from the top of the screen to 8 px below the
    // icon, clipped to the screen.
    const QRect corner = QRect(area.x() - 60, 0, area.width() + 120, area.bottom() + 8)
                             .intersected(QGuiApplication::primaryScreen()->geometry());
    grab(corner)
        .scaled(corner.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(QStringLiteral(QUILLON_SCREENSHOT_DIR "/%1.png").arg(name));
}

// Counts the captured "no system tray" warnings, which lets the tests check that the warning
// appears only once.
int trayWarnings() {
    int count = 0;
    for (const QString& line : std::as_const(gLog))
        if (line.contains(QLatin1String("no system tray"))) ++count;
    return count;
}

}  // namespace

// The status item on a real XEmbed tray (trayer) under the test X server.
class TestTrayStatusItem : public QObject {
    Q_OBJECT
    QProcess trayer;
    host::FakePlatform fake;
    host::x11::TrayStatusItem tray;
    QWidget mainWindow;
    std::unique_ptr<hosttest::Harness> h;

    // The item's QSystemTrayIcon child, null while the item is disabled.
    QSystemTrayIcon* icon() const { return tray.findChild<QSystemTrayIcon*>(); }
    QRect iconArea() const { return icon() ? icon()->geometry() : QRect(); }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "run inside scripts/with-test-session.sh");
        QVERIFY2(!QStandardPaths::findExecutable("trayer").isEmpty(),
                 "trayer is needed (install-deps --test)");
        // Installed before the harness exists, so the item's first warning is captured.
        gPrevious = qInstallMessageHandler(capture);
        host::HostPlatform platform = fake.platform();
        // The fake platform is used for everything except the status item, which is the real tray
        // item.
        platform.statusItem = &tray;
        h = std::make_unique<hosttest::Harness>(platform);
        h->delegate->mainWindow = &mainWindow;
    }

    void cleanupTestCase() {
        // The harness is released before trayer is killed.
        h.reset();
        trayer.kill();
        trayer.waitForFinished(3000);
        qInstallMessageHandler(gPrevious);
    }

    // Without a tray the item says so once; it docks as soon as a tray starts.
    void noTrayYetThenTrayStarts() {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        // Enabling, disabling and enabling again with no tray running still yields only one
        // warning.
        QCOMPARE(h->call("enableMenuBarMode").value, QVariant(true));
        QCOMPARE(h->call("disableMenuBarMode").value, QVariant(true));
        QCOMPARE(h->call("enableMenuBarMode").value, QVariant(true));
        QCOMPARE(trayWarnings(), 1);
        // The item counts as shown even though no tray can hold it yet.
        QVERIFY(tray.isShown());

        trayer.start(QStringLiteral("trayer"),
                     {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                      "--transparent", "false", "--tint", "0x404040", "--SetDockType", "false",
                      "--SetPartialStrut", "false", "--expand", "false"});
        QVERIFY(trayer.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        // The icon has docked once white pixels appear where it sits.
        QTRY_VERIFY_WITH_TIMEOUT(pixelsAt(iconArea()).white > 20, 10000);
        QCOMPARE(pixelsAt(iconArea()).red, 0);
        saveScreenshot(iconArea(), "tray_idle");
        QCOMPARE(trayWarnings(), 1);
    }

    void recordingImage() {
        QVERIFY(tray.isShown());
        const QRect area = iconArea();
        h->call("setMenuBarRecording", map({{"isRecording", true}}));
        // Recording swaps the image for the red one.
        QTRY_VERIFY_WITH_TIMEOUT(pixelsAt(area).red > 20, 5000);
        saveScreenshot(area, "tray_recording");
        QCOMPARE(pixelsAt(area).white, 0);
        QCOMPARE(icon()->toolTip(), QStringLiteral("Recording"));

        h->call("setMenuBarRecording", map({{"isRecording", false}}));
        QTRY_VERIFY_WITH_TIMEOUT(pixelsAt(area).white > 20, 5000);
        QCOMPARE(pixelsAt(area).red, 0);
        QCOMPARE(icon()->toolTip(), QStringLiteral("Quillon"));
    }

    // Left click: the module hears of it. Right click: the menu, and the module hears of a click.
    // Middle click: also the main window comes forward.
    void clicks() {
        const QRect area = iconArea();
        QVERIFY(area.isValid());
        const QPoint centre = area.center();
        // Callbacks are counted from this test only.
        h->callbacks.clear();
        // The window is hidden so the test can see which click brings it forward.
        mainWindow.hide();

        xdotool(
            {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
        QTRY_COMPARE_WITH_TIMEOUT(h->callbacks, QStringList{"onMenuBarClicked"}, 5000);
        // The wait gives a late show of the window time to happen before the check.
        QTest::qWait(200);
        QVERIFY(!mainWindow.isVisible());

        // The pointer is still over the icon, so this right click needs no move.
        xdotool({"click", "3"});
        QTRY_COMPARE_WITH_TIMEOUT(h->callbacks, (QStringList{"onMenuBarClicked", "onMenuBarClicked"}), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(tray.menu() && tray.menu()->isVisible(), 5000);
        QVERIFY(!mainWindow.isVisible());
        // The menu is closed so the next click reaches the icon.
        tray.menu()->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!tray.menu()->isVisible(), 5000);

        xdotool({"click", "2"});
        // The middle click is the third click the module hears of.
        QTRY_COMPARE_WITH_TIMEOUT(h->callbacks.size(), 3, 5000);
        QTRY_VERIFY(mainWindow.isVisible());
    }

    // The menu's entries reach the module through the bridge like the other host events;
    // History also brings the main window forward.
    void menuEntries_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("callback");
        QTest::addColumn<bool>("showsWindow");
        QTest::newRow("paste last") << "Paste Last Dictation"
                                    << "onPasteLastRequested" << false;
        QTest::newRow("history") << "History"
                                 << "onHistoryRequested" << true;
        QTest::newRow("open") << "Open Quillon"
                              << "" << true;
    }
    void menuEntries() {
        QFETCH(QString, entry);
        QFETCH(QString, callback);
        QFETCH(bool, showsWindow);
        mainWindow.hide();
        h->callbacks.clear();
        // The right click opens the menu (see clicks()); here each entry is chosen.
        QAction* action = nullptr;
        // The menu built for the right click in clicks() is reused here.
        for (QAction* a : tray.menu()->actions()) {
            if (a->text() == entry) action = a;
        }
        QVERIFY(action);
        // Triggering the action directly skips clicking through the menu.
        action->trigger();
        if (!callback.isEmpty()) QTRY_COMPARE_WITH_TIMEOUT(h->callbacks, QStringList{callback}, 5000);
        // The pause gives any extra callback time to arrive; "Open Quillon" must produce none.
        QTest::qWait(100);
        QCOMPARE(h->callbacks, callback.isEmpty() ? QStringList{} : QStringList{callback});
        QCOMPARE(mainWindow.isVisible(), showsWindow);
    }

    void disableRemovesTheIcon() {
        const QRect area = iconArea();
        QVERIFY(pixelsAt(area).white > 20);
        QCOMPARE(h->call("disableMenuBarMode").value, QVariant(true));
        QVERIFY(!tray.isShown());
        // Disabling removes the tray icon object itself.
        QVERIFY(!icon());
        QTRY_COMPARE_WITH_TIMEOUT(pixelsAt(area).white, 0, 5000);
        // Recording state without an item changes nothing.
        QCOMPARE(h->call("setMenuBarRecording", map({{"isRecording", true}})).value, QVariant(true));
        QVERIFY(!icon());
        h->callbacks.clear();
        const QPoint centre = area.center();
        // Clicking where the icon was must reach nothing.
        xdotool(
            {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
        QTest::qWait(300);
        QVERIFY(h->callbacks.isEmpty());
    }
};

QTEST_MAIN(TestTrayStatusItem)
#include "test_tray_status_item.moc"
