// The Post-Process section's capture dialogs, driven by the real keyboard:
// xdotool presses keys on the Xvfb display, the dialog captures them, and the
// X11 host's global monitor at the other end of the bridge channel must stay
// quiet while a dialog is open.
#include <QApplication>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>

#include "app/screens/hotkey_capture_dialogs.h"
#include "app/screens/settings_post_process_section.h"
#include "app/screens/settings_screen.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/text_label.h"
#include "host/platform/x11/x11_platform.h"
#include "tests/settings/settings_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/screenshots.h"

namespace {
// Upper bound in milliseconds for every QTRY wait; real key events and the host's monitor
// switching arrive asynchronously.
constexpr int kWait = 10000;

// Waits up to five seconds; the exit status is not checked, so a key press that failed shows up
// only in the assertions that follow.
void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(5000);
}
}  // namespace

// One SettingsRig is reused across tests: init starts it on a fresh X11 platform and cleanup stops
// it, so every test begins with the main hotkey set and the monitor running.
class TestHotkeyCapture : public QObject {
    Q_OBJECT

    SettingsRig m_rig;
    std::unique_ptr<host::x11::Platform> m_platform;
    std::unique_ptr<QStackedWidget> m_window;
    QPointer<SettingsScreen> m_screen;
    // Records every callbackSent of the host; hotkeyPresses counts entries whose first argument is
    // onHotkeyPressed.
    std::unique_ptr<QSignalSpy> m_callbacks;

    int hotkeyPresses() const {
        int n = 0;
        for (const auto& call : *m_callbacks) n += call.at(0).toString() == "onHotkeyPressed";
        return n;
    }
    // The dialogs stop the host's global monitor while open and it restarts when they close.
    bool monitoring() const { return m_rig.host->hotkeys().isMonitoring(); }
    // A dialog counts only while its alert is still running, so one that is closed but not yet
    // deleted reads as gone.
    HotkeyCaptureBase* dialog() const {
        auto* d = m_window->findChild<HotkeyCaptureBase*>();
        return d && d->alert() && !d->alert()->isFinished() ? d : nullptr;
    }
    QString boxText() const { return dialog()->findChild<CaptureBox*>()->text(); }
    QString warning() const {
        auto* label = dialog()->findChild<TextLabel*>("captureWarning");
        // Empty while the label is hidden, so a stale warning text is not reported.
        return label->isVisible() ? label->text() : QString();
    }
    // xdotool sends keys to the focused window; --sync waits until focus has really moved.
    void focusWindow() {
        m_window->activateWindow();
        xdotool({"windowfocus", "--sync", QString::number(m_window->winId())});
    }
    // Opens the capture dialog of a mode and waits until the monitor is off.
    void edit(const QString& modeId) {
        // The edit button sits inside the mode's binding row, named binding_ followed by the mode
        // id.
        m_screen->findChild<QWidget*>("binding_" + modeId)->findChild<FilledButton*>("editBinding")->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!monitoring(), kWait);
        focusWindow();
        QTRY_VERIFY_WITH_TIMEOUT(dialog()->hasFocus(), kWait);
    }
    void keys(const QString& combo) {
        xdotool({"key", combo});
        // Gives the X server time to deliver the keys before the caller inspects the dialog.
        QTest::qWait(150);
    }

private slots:
    // The backend serves two modes: tr bound to Ctrl+Shift+T and sum with no binding.
    void initTestCase() {
        QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is needed");
        QVERIFY(m_rig.listen());
        m_rig.backend.setModes(QJsonArray{
            peers::BackendPeer::mode("tr", "Translate", "TR", "#FF9500", "Ctrl+Shift+T"),
            peers::BackendPeer::mode("sum", "Summary", "SUM", "#34C759"),
        });
    }

    // Modes are refreshed and the monitor confirmed running before the screen is built, so the
    // binding rows exist and edit can watch the monitor go off.
    void init() {
        screenshots::setDark(false);
        m_platform = std::make_unique<host::x11::Platform>();
        m_rig.start(m_platform->platform());
        m_callbacks = std::make_unique<QSignalSpy>(m_rig.host.get(), &host::AppDelegate::callbackSent);
        testing::run(m_rig.modes->refresh());
        // Main hotkey Ctrl+Option (Ctrl+Alt on X11), monitor running.
        testing::run(m_rig.dictation->setHotkey(std::nullopt, {"control", "option"}));
        testing::run(TextInjector::enableHotkeyMonitor());
        QTRY_VERIFY_WITH_TIMEOUT(monitoring(), kWait);

        m_window = std::make_unique<QStackedWidget>();
        m_window->resize(820, 640);
        m_window->addWidget(new QWidget);
        m_screen = new SettingsScreen(m_rig.services(), {}, SettingsSection::postProcess, m_rig.modes.get());
        m_window->addWidget(m_screen);
        m_window->setCurrentWidget(m_screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Window first, then the spy on the host, then the rig, and the platform last because the
    // rig's host was started on it.
    void cleanup() {
        m_window.reset();
        m_callbacks.reset();
        m_rig.stop();
        m_platform.reset();
    }

    // The dialog starts from the stored binding; after Ctrl+Shift+K is saved, the override is
    // stored, the monitor returns and the tr row is marked as overridden.
    void captureFromTheKeyboardAndSave() {
        edit("tr");
        QCOMPARE(boxText(), QString("Current: Ctrl+Shift+T"));
        // The main hotkey pressed inside the dialog is captured, not a dictation start.
        keys("ctrl+alt");
        QCOMPARE(hotkeyPresses(), 0);
        QCOMPARE(boxText(), QString("Ctrl + Alt"));
        QVERIFY(warning().startsWith("This is your default dictation hotkey (Ctrl+Alt)."));
        QVERIFY(!dialog()->saveButton()->isEnabled());

        // A shifted symbol key is its physical key.
        keys("ctrl+shift+1");
        QCOMPARE(boxText(), QString("Ctrl + Shift + 1"));
        QVERIFY(dialog()->saveButton()->isEnabled());

        // A key the host cannot detect is refused with a reason.
        keys("ctrl+Home");
        QVERIFY(!dialog()->capture().hasCombo());
        QCOMPARE(warning(), HotkeyCaptureBase::unsupportedKeyText);
        QVERIFY(!dialog()->saveButton()->isEnabled());

        keys("ctrl+shift+k");
        QCOMPARE(boxText(), QString("Ctrl + Shift + K"));
        QCOMPARE(dialog()->findChild<TextLabel*>("captureHint")->text(),
                 QString("Tap Save to use this combo, or press a different combo to replace it."));
        screenshots::save(m_screen, "capture_dialog_light");
        screenshots::setDark(true);
        QTest::qWait(20);
        screenshots::save(m_screen, "capture_dialog_dark");
        dialog()->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.dictation->hotkeyOverrideFor("tr"),
                                  std::optional<QString>("Ctrl+Shift+K"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(monitoring(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_screen->findChild<QWidget*>("binding_tr") &&
                m_screen->findChild<QWidget*>("binding_tr")->property("override").toBool(),
            kWait);
        // With the monitor back on, the main hotkey starts a dictation again.
        keys("ctrl+alt");
        QTRY_VERIFY_WITH_TIMEOUT(hotkeyPresses() >= 1, kWait);
    }

    void modifiersOnlyAndEscape() {
        edit("tr");
        xdotool({"keydown", "super+alt"});
        QTest::qWait(100);
        // Holding only modifiers already shows them in the box.
        QCOMPARE(boxText(), QString("Alt + Super"));
        xdotool({"keyup", "super+alt"});
        QTest::qWait(150);
        // Released modifiers stay captured, and the save string uses the host's names Option and
        // Cmd.
        QCOMPARE(dialog()->capture().saveString(), QString("Option+Cmd"));
        // Escape closes without a result even with a combination captured.
        keys("Escape");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(monitoring(), kWait);
        QCOMPARE(m_rig.dictation->hotkeyOverrideFor("tr"), std::optional<QString>());
    }

    void clickOutsideClosesAndMonitorReturns() {
        edit("tr");
        QCOMPARE(dialog()->findChild<FilledButton*>("resetButton"), nullptr);
        // A click near the alert's corner closes it without saving and brings the monitor back.
        QTest::mouseClick(dialog()->alert(), Qt::LeftButton, {}, QPoint(3, 3));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(monitoring(), kWait);
    }

    // "Add hotkey": a combination already bound to another template is refused; a new one is stored.
    void addHotkeyChecksConflicts() {
        m_screen->findChild<FilledButton*>("addHotkey")->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!monitoring(), kWait);
        focusWindow();
        // The add dialog must be a _HotkeyFirstDialog; the cast yields null for any other capture
        // dialog.
        auto* first = qobject_cast<_HotkeyFirstDialog*>(dialog());
        QVERIFY(first);
        first->selectMode("sum");
        // Ctrl+Shift+T is already the binding of tr, so choosing it for sum is refused with a
        // warning naming Translate.
        keys("ctrl+shift+t");
        QCOMPARE(warning(),
                 QString("Already bound to \"Translate\". Pick a different combo or remove it from that "
                         "template first."));
        QVERIFY(!first->saveButton()->isEnabled());
        screenshots::save(m_screen, "add_hotkey_conflict_light");
        keys("ctrl+shift+s");
        QCOMPARE(warning(), QString());
        first->saveButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.dictation->hotkeyOverrideFor("sum"),
                                  std::optional<QString>("Ctrl+Shift+S"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(monitoring(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_screen->findChild<QWidget*>("binding_sum"), kWait);
        screenshots::save(m_screen, "settings_post_process_bindings_light");
    }
};

// QTEST_MAIN creates a QApplication, needed for the widgets, window focus and screenshots.
QTEST_MAIN(TestHotkeyCapture)
#include "test_hotkey_capture.moc"
