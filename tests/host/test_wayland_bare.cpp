// The native Wayland backend on a compositor that offers none of what it uses
// (weston): everything says so, nothing is pretended, nothing crashes.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include "host/platform/wayland/wayland_platform.h"
#include "tests/host/host_test_support.h"

class TestWaylandBare : public QObject {
    Q_OBJECT

private slots:
    void limitsAreReportedAndNothingIsPretended() {
        const host::wayland::Offer offer = host::wayland::probeSession();
        QVERIFY(offer.connected);
        QVERIFY(!offer.usable());
        host::wayland::Platform platform;
        hosttest::Harness h(platform.platform());
        const QString limits = h.call("sessionLimitations").value.toString();
        for (const char* missing : {"hotkeys", "typing", "clipboard", "overlays"})
            QVERIFY2(limits.contains(missing), qPrintable(limits));

        // Typing falls back to a paste, which cannot happen either.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no virtual keyboard"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no way to type"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Paste: the clipboard could not be taken"));
        QCOMPARE(h.call("injectText", QVariantMap{{"text", "x"}}).value, QVariant(true));
        QCOMPARE(h.call("copyText", QVariantMap{{"text", "x"}}).value, QVariant(false));
        h.call("setHotkey", QVariantMap{{"modifiers", QStringList{"ctrl", "alt"}}, {"key", "k"}});
        h.call("enableHotkeyMonitor");
        QCOMPARE(h.delegate->hotkeys().isMonitoring(), false);
        // No overlay window: on these compositors it would take the focus.
        h.call("showBorderOverlay", QVariantMap{{"isConnecting", false}});
        QVERIFY(h.delegate->borderView);
        QVERIFY(!h.delegate->borderView->isVisible());
        h.call("hideBorderOverlay");
    }
};

// The backend keeps a connection of its own: the test's widgets need no
// compositor (Qt's Wayland client also leaves objects behind at exit).
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestWaylandBare test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_wayland_bare.moc"
