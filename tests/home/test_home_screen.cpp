// The home screen with the real services against the local peers: a signed-in
// user, billing, modes and the session controller, and the host's own logic.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include "app/global/app_config.h"
#include "app/screens/history/history_screen.h"
#include "app/screens/home/account_footer.h"
#include "app/screens/home/home_dialogs.h"
#include "app/screens/home/hotkey_line.h"
#include "app/screens/home/shortcut_line.h"
#include "app/screens/home/status_line.h"
#include "app/screens/home/update_button.h"
#include "app/screens/home/usage_card.h"
#include "app/screens/settings_screen.h"
#include "app/screens/usage_history_screen.h"
#include "app/utils/async.h"
#include "app/widgets/alert.h"
#include "app/widgets/card.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/link_button.h"
#include "app/widgets/mode_picker_dialog.h"
#include "app/widgets/toast.h"
#include "app/widgets/vocabulary_editor.h"
#include "host/recording_overlay.h"
#include "tests/home/home_rig.h"
#include "tests/support/message_capture.h"
#include "tests/support/screenshots.h"
#include "tests/support/window_fit.h"

namespace {

// Timeout in milliseconds for every QTRY_*_WITH_TIMEOUT and wait below; it covers round trips
// through the local peers, not a fixed delay.
constexpr int kWait = 15000;
const QString kRetryMessage = QStringLiteral("Something went wrong");

// Starts from the peer's default subscription and overwrites only plan, allowance and usage, since
// QJsonObject::insert replaces existing keys; subData(60, 3600) means 60 of 3600 seconds used, a
// ring at 60/3600 ≈ 0.017.
QJsonObject subData(qint64 used, qint64 allowance, const QString& plan = QStringLiteral("PRO")) {
    QJsonObject data = peers::BackendPeer::defaultSubData();
    data.insert("planName", plan);
    data.insert("maxAllowedSeconds", allowance);
    data.insert("currentMonthUsageSeconds", used);
    return data;
}

// The three helpers below rebuild the exact warning lines the home screen logs for each error
// dialog decision, so the tests can look a decision up in the captured log by its message.
QString duplicateLine(const QString& message) {
    return QStringLiteral("⚠️ home: skipping duplicate error dialog: \"%1\"").arg(message);
}
QString capLine(const QString& message) {
    return QStringLiteral("⚠️ home: skipping error dialog (cap reached): \"%1\"").arg(message);
}
QString shownLine(const QString& message) {
    return QStringLiteral("⚠️ home: showing error dialog: \"%1\"").arg(message);
}

}  // namespace

// Each private slot is one QTest case run against a HomeRig shared by all of them; init and
// cleanup rebuild the screen and preferences around every case while the signed-in user stays.
class TestHomeScreen : public QObject {
    Q_OBJECT

    HomeRig m_rig;
    // Recreated in init and dropped in cleanup, so each test only sees the log lines written
    // during its own run.
    std::unique_ptr<MessageCapture> m_logs;

    // Raw pointer owned by the rig; it changes whenever the rig is torn down and set up again.
    HomeScreen* home() const { return m_rig.home; }
    // Only the alerts currently open over the rig's window, so a closed dialog drops out of this
    // list.
    QList<Alert*> alerts() const { return Alert::openAlerts(m_rig.window.get()); }
    // First open alert whose objectName matches, or nullptr when none does; several tests rely on
    // the nullptr to show a dialog has not appeared.
    Alert* alertNamed(const QString& name) const {
        for (Alert* alert : alerts())
            if (alert->objectName() == name) return alert;
        return nullptr;
    }
    FilledButton* button(Alert* alert, const QString& text) const {
        for (auto* b : alert->findChildren<FilledButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // Waits for the first billing load after opening, so checks on the usage card never race the
    // initial request.
    void openHome() {
        QVERIFY(m_rig.open());
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.billingLoaded(), kWait);
    }
    // The modes service must hold the new list before the screen opens, so the refresh is run to
    // completion here rather than left to a later redraw.
    void setModes(const QJsonArray& modes) {
        m_rig.backend().setModes(modes);
        testing::run(m_rig.modes->refresh());
    }

private slots:
    // Runs once for the whole program: the peers start and the user signs in a single time, and
    // init only signs in again after a test signed out.
    void initTestCase() {
        QString error;
        QVERIFY2(m_rig.start(&error), qPrintable(error));
        QVERIFY(m_rig.signInUser());
    }

    // Builds a fresh home screen for every test; the order matters, because preferences are reset
    // and billing and modes are set on the backend before setUp reads them.
    void init() {
        screenshots::setDark(false);
        if (!m_rig.auth->user()) QVERIFY(m_rig.signInUser());
        // Each test starts from default preferences, still signed in.
        const std::optional<QString> credentials = m_rig.store.value("auth_credentials");
        m_rig.store.clear();
        if (credentials) m_rig.store.setValue("auth_credentials", *credentials);
        // Default billing is 60 of 3600 seconds, a ring at about 0.017, well below the 0.5 warning
        // threshold.
        m_rig.backend().setSubData(m_rig.sub(), subData(60, 3600));
        m_rig.backend().setModes({});
        // Created before setUp so messages logged while the screen is built are captured too.
        m_logs = std::make_unique<MessageCapture>();
        m_rig.setUp();
        // No key and control+option as modifiers, which the hotkey line shows as "Ctrl+Alt".
        testing::run(m_rig.dictation->setHotkey(std::nullopt, {"control", "option"}));
        // Empty hints and terms are what the "no language hint" line and the "Add word" link
        // expect unless a test sets its own.
        testing::run(m_rig.dictation->setLanguageHints({}));
        testing::run(m_rig.dictation->setContextTerms({}));
    }

    // Tears the rig down before dropping the capture, so messages from the teardown still go into
    // this test's log.
    void cleanup() {
        m_rig.tearDown();
        m_logs.reset();
    }

    // What the screen shows for the signed-in user and the controller.
    void showsUserHotkeyAndPlan() {
        // Waits for billing, so the plan and usage texts below come from the loaded data.
        openHome();
        // Reading the texts from the rig's own auth and billing objects keeps these checks tied to
        // the live services instead of fixed strings.
        QCOMPARE(home()->statusLine()->text(), QString("Ready"));
        QCOMPARE(home()->hotkeyLine()->hotkeyText(), QString("Ctrl+Alt"));
        QCOMPARE(home()->hotkeyLine()->usageText(),
                 m_rig.dictation->holdMode() ? HotkeyLine::holdText : HotkeyLine::toggleText);
        // A user without a name is shown as "User" and one without an email as an empty line.
        QCOMPARE(home()->footer()->nameText(), m_rig.auth->user()->name.value_or("User"));
        QCOMPARE(home()->footer()->emailText(), m_rig.auth->user()->email.value_or(QString()));
        QCOMPARE(home()->footer()->versionText(), "v" + AppConfig::versionText());
        QVERIFY(home()->usageCard());
        QCOMPARE(home()->usageCard()->planText(), QString("PRO • Tap to manage"));
        QCOMPARE(home()->usageCard()->usageText(), m_rig.billing->cachedData()->usageDisplay());

        // Flipping hold mode checks that the usage text follows the setting whichever way it
        // started.
        testing::run(m_rig.dictation->setHoldMode(!m_rig.dictation->holdMode()));
        // Key "k" with command and shift is shown as "Super+Shift+K": the key in upper case,
        // command as Super.
        testing::run(m_rig.dictation->setHotkey(QString("k"), {"command", "shift"}));
        // The controller does not announce these; the next redraw shows them.
        home()->didChangeAppLifecycleState(Qt::ApplicationActive);
        // Polled, because the redraw triggered by the lifecycle change finishes asynchronously.
        QTRY_COMPARE_WITH_TIMEOUT(home()->hotkeyLine()->hotkeyText(), QString("Super+Shift+K"), kWait);
        QCOMPARE(home()->hotkeyLine()->usageText(),
                 m_rig.dictation->holdMode() ? HotkeyLine::holdText : HotkeyLine::toggleText);

        // A session without limits shows no notice.
        QVERIFY(!home()->statusLine()->findChild<QWidget*>("statusNotice")->isVisibleTo(home()));
    }

    // What the host says the desktop session keeps from working shows under the status.
    void sessionLimitsFromTheHost() {
        // Any text the host reports is shown as the notice unchanged, so this string only needs to
        // be recognisable.
        const QString limits = "Wayland session: hotkeys and typing reach X11 applications only.";
        // The session limits are given when the rig is built, so the default rig from init is
        // replaced first.
        m_rig.tearDown();
        m_rig.setUp(true, limits);
        openHome();
        // The notice arrives from the host after the screen opens, hence the polling compare.
        QTRY_COMPARE_WITH_TIMEOUT(home()->statusLine()->notice(), limits, kWait);
        QVERIFY(home()->statusLine()->findChild<QWidget*>("statusNotice")->isVisibleTo(home()));
        // An empty notice hides the notice widget again.
        home()->setSessionNotice({});
        QVERIFY(!home()->statusLine()->findChild<QWidget*>("statusNotice")->isVisibleTo(home()));
    }

    // A null organisation name falls back to the generic word "organization" in the plan line.
    void organisationPlanLine_data() {
        QTest::addColumn<QJsonValue>("organisation");
        QTest::addColumn<QString>("line");
        QTest::newRow("named") << QJsonValue("Acme") << "TEAM • Shared via Acme • Tap to view";
        QTest::newRow("unnamed") << QJsonValue(QJsonValue::Null)
                                 << "TEAM • Shared via organization • Tap to view";
    }
    void organisationPlanLine() {
        QFETCH(QJsonValue, organisation);
        QFETCH(QString, line);
        // Organisation billing with a TEAM plan and nothing used; the flag and the name are what
        // switch the card to the "Shared via" text.
        QJsonObject data = subData(0, 3600, "TEAM");
        data.insert("isOrganizationBilling", true);
        data.insert("organizationName", organisation);
        m_rig.backend().setSubData(m_rig.sub(), data);
        openHome();
        QVERIFY(home()->usageCard());
        QCOMPARE(home()->usageCard()->planText(), line);
        // A tap opens the billing page.
        QTest::mouseClick(home()->usageCard(), Qt::LeftButton);
        // The URL is recorded by the rig instead of opening a browser, so counting it proves the
        // tap went through.
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.openedUrls.size(), 1, kWait);
    }

    // The ring's colour changes exactly at half and at 80 %.
    void ringColourThresholds_data() {
        // Allowance is 300 s: 147/300 = 0.49 stays success, 150/300 = 0.5 turns warning, 237/300 =
        // 0.79 stays warning, 240/300 = 0.8 turns error, so both thresholds count as reached when
        // hit exactly.
        QTest::addColumn<int>("used");
        QTest::addColumn<int>("role");
        QTest::newRow("0.49") << 147 << int(ui::ColorRole::success);
        QTest::newRow("exactly 0.5") << 150 << int(ui::ColorRole::warning);
        QTest::newRow("0.79") << 237 << int(ui::ColorRole::warning);
        QTest::newRow("exactly 0.8") << 240 << int(ui::ColorRole::error);
        QTest::newRow("all used") << 300 << int(ui::ColorRole::error);
    }
    void ringColourThresholds() {
        QFETCH(int, used);
        QFETCH(int, role);
        m_rig.backend().setSubData(m_rig.sub(), subData(used, 300));
        openHome();
        UsageCard* card = home()->usageCard();
        QVERIFY(card);
        // The ring's fraction is compared exactly with used divided by the allowance, so no
        // rounding may happen on the way.
        QCOMPARE(card->ring()->percent(), used / 300.0);
        // roleFor is checked apart from the pixels, so a wrong colour can be told apart from a
        // wrong threshold.
        QCOMPARE(int(UsageRing::roleFor(card->ring()->percent())), role);
        // The arc at twelve o'clock is drawn in that colour.
        const QImage image = screenshots::save(home(), "home_ring");
        // Light palette, matching the setDark(false) from init.
        const QColor expected = ui::color(ui::ColorRole(role), false);
        QVERIFY(screenshots::containsColor(card->ring(), image, expected, 30));
    }

    // Billing replies the app cannot use: after one retry there is simply no card.
    void unusableBillingShowsNoCard_data() {
        // Each row is a reply billing parsing must reject: an error status, a body that is not
        // JSON, a number field holding a string, and a top-level array instead of an object.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("server error") << QByteArray("{}") << 500;
        QTest::newRow("not json") << QByteArray("<html>oops") << 200;
        QTest::newRow("wrong types") << QByteArray(R"({"subData":{"maxAllowedSeconds":"lots"}})") << 200;
        QTest::newRow("not an object") << QByteArray("[1,2,3]") << 200;
    }
    void unusableBillingShowsNoCard() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        // The fault applies to every userdata request, so the retry fails as well.
        m_rig.backend().setFault("/api/users/userdata", peers::BackendFault::body(body, status));
        // Cleared so the request count below covers only the requests made by this open.
        m_rig.backend().clearRequests();
        QVERIFY(m_rig.open());
        // The spinner shows while billing is loading and must be gone once loading gives up.
        QVERIFY(home()->findChild<QWidget*>("usageSpinner"));
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.billingLoaded(), kWait);
        // Exactly two requests: the first and a single retry, no more.
        QCOMPARE(m_rig.backend().requestCount("/api/users/userdata"), 2);
        QVERIFY(!home()->usageCard());
        QVERIFY(!home()->findChild<QWidget*>("usageSpinner"));
        screenshots::save(home(), "home_no_billing_light");
    }

    // Coming to the front reloads billing and tells the controller; going away does nothing.
    void frontReloadsBilling() {
        openHome();
        // Set after the first load, so only a reload can show the new figure of 3000/3600 ≈ 0.833.
        m_rig.backend().setSubData(m_rig.sub(), subData(3000, 3600));
        m_rig.backend().clearRequests();
        // Going inactive must not reload; 200 ms gives a wrongly sent request time to reach the
        // peer.
        home()->didChangeAppLifecycleState(Qt::ApplicationInactive);
        QTest::qWait(200);
        QCOMPARE(m_rig.backend().requestCount("/api/users/userdata"), 0);
        home()->didChangeAppLifecycleState(Qt::ApplicationActive);
        // While no card exists the expression reads 0.0, so the polling goes on instead of
        // dereferencing a missing card.
        QTRY_COMPARE_WITH_TIMEOUT(home()->usageCard() ? home()->usageCard()->ring()->percent() : 0.0,
                                  3000 / 3600.0, kWait);
    }

    // Two errors in a row: one dialog, the second only logged; after it closes the next one shows.
    void errorDialogsShowOneAtATime() {
        openHome();
        // A real failed start: the backend will not issue a speech key.
        m_rig.backend().setFault("/api/auth/quillon-key", peers::BackendFault::status(500));
        m_rig.backend().setFault("/api/audio/token", peers::BackendFault::status(500));
        testing::run(m_rig.dictation->start());
        QTRY_VERIFY_WITH_TIMEOUT(home()->dialogs().errorDialogOpen(), kWait);
        Alert* first = alertNamed("errorDialog");
        QVERIFY(first);
        // The message is read from the dialog because the controller writes it; the log line must
        // carry the same text.
        const QString message = first->findChild<QLabel*>("alertMessage")->text();
        QVERIFY(m_logs->has(shownLine(message)));
        QCOMPARE(home()->dialogs().openDialogCount(), 1);

        // Whatever its text, a second error while one is open is a duplicate.
        m_rig.dictation->onError("Another failure");
        QVERIFY(m_logs->has(duplicateLine("Another failure")));
        QCOMPARE(alerts().size(), 1);
        QCOMPARE(home()->dialogs().openDialogCount(), 1);

        // After OK the shared count must be 0 and the error flag cleared, or the next error would
        // be dropped.
        QTest::mouseClick(button(first, "OK"), Qt::LeftButton);
        QTRY_VERIFY(alerts().isEmpty());
        QCOMPARE(home()->dialogs().openDialogCount(), 0);
        QVERIFY(!home()->dialogs().errorDialogOpen());

        // With nothing open a new error gets its own dialog again.
        m_rig.dictation->onError(kRetryMessage);
        QVERIFY(m_logs->has(shownLine(kRetryMessage)));
        QCOMPARE(alerts().size(), 1);
        // Dismissed by a click outside: closed just the same.
        QTest::mouseClick(alerts().first(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(alerts().isEmpty());
        QCOMPARE(home()->dialogs().openDialogCount(), 0);
    }

    // While the no-time dialog is open, errors are dropped with "(cap reached)".
    void noTimeDialogCapsErrors() {
        // 300 of 300 seconds used: the cached billing already shows no time left.
        m_rig.backend().setSubData(m_rig.sub(), subData(300, 300));
        openHome();
        // The controller refuses the start from the billing the screen loaded.
        testing::run(m_rig.dictation->start());
        QTRY_VERIFY_WITH_TIMEOUT(home()->dialogs().noTimeDialogOpen(), kWait);
        Alert* noTime = alertNamed("noTimeDialog");
        QVERIFY(noTime);
        QCOMPARE(noTime->findChild<QLabel*>("alertTitle")->text(), HomeDialogs::noTimeTitle);
        QCOMPARE(noTime->findChild<QLabel*>("alertMessage")->text(), HomeDialogs::noTimeText);
        screenshots::save(home(), "home_no_time_light");

        // While the no-time dialog is open an error is logged as capped, not as a duplicate, and
        // no dialog is shown.
        m_rig.dictation->onError(kRetryMessage);
        QVERIFY(m_logs->has(capLine(kRetryMessage)));
        QVERIFY(!m_logs->has(shownLine(kRetryMessage)));
        QCOMPARE(alerts().size(), 1);
        // A second refusal does not stack a second dialog.
        m_rig.dictation->onNoTimeRemaining();
        QCOMPARE(alerts().size(), 1);

        // "Upgrade" closes it and opens the billing page.
        QTest::mouseClick(button(noTime, "Upgrade"), Qt::LeftButton);
        QTRY_VERIFY(alerts().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.openedUrls.size(), 1, kWait);
        QCOMPARE(home()->dialogs().openDialogCount(), 0);
        // Once the no-time dialog is gone the count is back to 0, so the next error shows.
        m_rig.dictation->onError(kRetryMessage);
        QVERIFY(m_logs->has(shownLine(kRetryMessage)));
    }

    // The permission dialog: not dismissable, "Open Settings" keeps it, "I've Enabled It" checks again.
    void permissionDialogUntilGranted() {
        // setUp(false) rebuilds the rig so the permission check fails when the screen opens, as
        // shown by the dialog below.
        m_rig.tearDown();
        m_rig.setUp(false);
        QVERIFY(m_rig.open());
        QTRY_VERIFY_WITH_TIMEOUT(home()->dialogs().permissionDialogOpen(), kWait);
        Alert* dialog = alertNamed("permissionDialog");
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>("alertMessage")->text(), HomeDialogs::permissionText);
        // Short pause so the dialog is drawn before the screenshot.
        QTest::qWait(50);
        screenshots::save(home(), "home_permission_light");

        // Errors and the no-time dialog wait their turn.
        m_rig.dictation->onError(kRetryMessage);
        QVERIFY(m_logs->has(capLine(kRetryMessage)));
        m_rig.dictation->onNoTimeRemaining();
        QCOMPARE(alerts().size(), 1);

        // Neither a click outside nor Escape closes it.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QCOMPARE(alerts(), QList<Alert*>{dialog});
        // Opening settings is counted by the platform peer and leaves the dialog open.
        QTest::mouseClick(button(dialog, "Open Settings"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.platform->settingsOpened, 1, kWait);
        QCOMPARE(alerts(), QList<Alert*>{dialog});

        // Still not granted: it comes back.
        QTest::mouseClick(button(dialog, "I've Enabled It"), Qt::LeftButton);
        // The dialog first closes, then the check fails because the platform still reports
        // untrusted, and it opens again with the count back at 1.
        QTRY_VERIFY(!home()->dialogs().permissionDialogOpen());
        QTRY_VERIFY_WITH_TIMEOUT(home()->dialogs().permissionDialogOpen(), kWait);
        QCOMPARE(home()->dialogs().openDialogCount(), 1);

        // Granting makes the next check pass, so the dialog closes for good.
        m_rig.platform->trusted = true;
        QTest::mouseClick(button(alertNamed("permissionDialog"), "I've Enabled It"), Qt::LeftButton);
        QTRY_VERIFY(alerts().isEmpty());
        // 400 ms gives any further check time to reopen the dialog, which must not happen.
        QTest::qWait(400);
        QVERIFY(alerts().isEmpty());
        QCOMPARE(home()->dialogs().openDialogCount(), 0);
    }

    // The permission dialog opens over an error dialog; the shared count never goes below 0 and
    // never stays above 1 once a dialog closes, and the next error shows its dialog.
    void sharedCountStaysInRange() {
        m_rig.tearDown();
        m_rig.setUp(false);
        QVERIFY(m_rig.open());
        QTRY_VERIFY_WITH_TIMEOUT(home()->dialogs().permissionDialogOpen(), kWait);
        // Granted meanwhile: the dialog goes for good.
        m_rig.platform->trusted = true;
        Alert* permission = alertNamed("permissionDialog");
        QTest::mouseClick(button(permission, "I've Enabled It"), Qt::LeftButton);
        QTRY_VERIFY(alerts().isEmpty());

        // With no dialog open the error shows and the count becomes 1.
        m_rig.dictation->onError("first");
        QCOMPARE(home()->dialogs().openDialogCount(), 1);
        m_rig.platform->trusted = false;
        // Starts a permission check without waiting for it, the way the screen itself would, while
        // the error dialog is still open.
        runDetached(home()->_checkPermissions(), "check");
        QTRY_VERIFY_WITH_TIMEOUT(home()->dialogs().permissionDialogOpen(), kWait);
        // Both dialogs open together, so the count is 2 and two alerts exist.
        QCOMPARE(home()->dialogs().openDialogCount(), 2);
        QCOMPARE(alerts().size(), 2);

        // The error closes first: the count comes down to 1, not below.
        QTest::mouseClick(button(alertNamed("errorDialog"), "OK"), Qt::LeftButton);
        QTRY_COMPARE(alerts().size(), 1);
        QCOMPARE(home()->dialogs().openDialogCount(), 1);
        // Granting before the click ends the permission dialog and takes the count from 1 to 0.
        m_rig.platform->trusted = true;
        QTest::mouseClick(button(alertNamed("permissionDialog"), "I've Enabled It"), Qt::LeftButton);
        QTRY_VERIFY(alerts().isEmpty());
        QCOMPARE(home()->dialogs().openDialogCount(), 0);

        // A shown log line proves the count was not left above 0 by the overlapping dialogs.
        m_rig.dictation->onError("second");
        QVERIFY(m_logs->has(shownLine("second")));
        QCOMPARE(alerts().size(), 1);
    }

    // Which modes are listed under "OTHER HOTKEYS", and whether the default card shows.
    void legendRules_data() {
        // Each row gives the main hotkey to set, whether the default card shows, and the
        // "hotkey=mode" pairs expected in the other list, in order.
        QTest::addColumn<QStringList>("mainModifiers");
        QTest::addColumn<QString>("mainKey");
        QTest::addColumn<bool>("defaultCard");
        QTest::addColumn<QStringList>("listed");
        // Mode hotkeys: m1 "ctrl+option" (the main one in other case), m2 "Ctrl+Shift+K",
        // m3 none, m4 none but a user override " Cmd+J ".
        QTest::newRow("main hotkey set") << QStringList{"control", "option"} << QString() << true
                                         << QStringList{"Ctrl+Shift+K=Shorter", "Cmd+J=Translate"};
        // With no main hotkey the default card is gone and m1 is listed with its hotkey text
        // exactly as stored, lower case included.
        QTest::newRow("no main hotkey")
            << QStringList{} << QString() << false
            << QStringList{"ctrl+option=Formal", "Ctrl+Shift+K=Shorter", "Cmd+J=Translate"};
    }
    void legendRules() {
        QFETCH(QStringList, mainModifiers);
        QFETCH(QString, mainKey);
        QFETCH(bool, defaultCard);
        QFETCH(QStringList, listed);
        // m3 has no hotkey and no override, so it is never listed; m4 has an unreadable colour,
        // which the last check uses.
        setModes({peers::BackendPeer::mode("m1", "Formal", "FORMAL", "#34C759", "ctrl+option"),
                  peers::BackendPeer::mode("m2", "Shorter", "SHORT", "#FF9500", "Ctrl+Shift+K"),
                  peers::BackendPeer::mode("m3", "Plain", "PLAIN", "#5856D6"),
                  peers::BackendPeer::mode("m4", "Translate", "DE", "not hex")});
        // The override carries spaces on both sides; the expected "Cmd+J" shows they are trimmed.
        testing::run(m_rig.dictation->setModeHotkeyOverride("m4", QString(" Cmd+J ")));
        // An empty mainKey means no key at all, not an empty key.
        testing::run(m_rig.dictation->setHotkey(mainKey.isEmpty() ? std::nullopt : std::optional(mainKey),
                                                mainModifiers));
        openHome();
        QStringList shown;
        for (const HotkeyLegendEntry& entry : home()->legendEntries())
            shown << entry.hotkey + "=" + entry.modeName;
        QCOMPARE(shown, listed);
        QCOMPARE(home()->legend()->defaultCard() != nullptr, defaultCard);
        QVERIFY(home()->legend()->otherCard());
        // One clickable row per listed mode, named "legendRow_" plus its index, the name the
        // settings test clicks.
        QCOMPARE(home()
                     ->legend()
                     ->otherCard()
                     ->findChildren<QAbstractButton*>(QRegularExpression("^legendRow_"))
                     .size(),
                 listed.size());
        // An unreadable colour is the indigo fallback.
        QCOMPARE(home()->legendEntries().last().color, QColor(0x3F, 0x51, 0xB5));
    }

    // "34C759FF" has no hash and eight digits, read as alpha 0x34 then red C7, green 59, blue FF;
    // padding is trimmed and case ignored, while an empty text, a word or a doubled hash all get
    // the fallback.
    void colourTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::newRow("#34C759 opaque") << "#34C759" << QColor(0x34, 0xC7, 0x59, 0xFF);
        QTest::newRow("8 digits ARGB") << "34C759FF" << QColor(0xC7, 0x59, 0xFF, 0x34);
        QTest::newRow("padded") << "  #ff9500 " << QColor(0xFF, 0x95, 0x00);
        QTest::newRow("not hex") << "green" << QColor(0x3F, 0x51, 0xB5);
        QTest::newRow("empty") << "" << QColor(0x3F, 0x51, 0xB5);
        QTest::newRow("two hashes") << "##34C759" << QColor(0x3F, 0x51, 0xB5);
    }
    void colourTexts() {
        QFETCH(QString, text);
        QFETCH(QColor, color);
        // rgba() is compared so alpha is checked too, which the eight-digit row depends on.
        QCOMPARE(HomeScreen::_parseColorHexLocal(text).rgba(), color.rgba());
    }

    // Known codes are shown as language names; an unknown code such as "xx" is shown as given.
    void languagesLine_data() {
        QTest::addColumn<QStringList>("hints");
        QTest::addColumn<QString>("line");
        QTest::newRow("none") << QStringList{} << "Languages: no language hint";
        QTest::newRow("known") << QStringList{"en", "de"} << "Languages: English, German";
        QTest::newRow("unknown code") << QStringList{"en", "xx"} << "Languages: English, xx";
    }
    void languagesLine() {
        QFETCH(QStringList, hints);
        QFETCH(QString, line);
        testing::run(m_rig.dictation->setLanguageHints(hints));
        openHome();
        QCOMPARE(home()->shortcutLine()->languagesLineText(), line);
    }

    // A dictation shows "Listening..."; its end reloads billing, and when the time is used up the
    // host shows the no-time overlay.
    void dictationReloadsBilling() {
        // The speech peer answers with one token once 3200 bytes of audio have reached it.
        m_rig.speech.setScript({peers::SpeechStep::afterBytes(3200).tokens({{"hello", true}})});
        // Toggle mode: the overlay is down before the stop is announced.
        testing::run(m_rig.dictation->setHoldMode(false));
        openHome();
        testing::run(m_rig.dictation->start());
        // Recording is reported asynchronously after the start, hence the poll.
        QTRY_VERIFY_WITH_TIMEOUT(home()->isRecording(), kWait);
        QCOMPARE(home()->statusLine()->text(), StatusLine::listeningText);
        QVERIFY(home()->statusLine()->findChild<QWidget*>("recordingDot")->isVisibleTo(home()));
        screenshots::save(home(), "home_recording_light");
        // Dark mode is switched only for the screenshot and back at once, so later colour checks
        // still use the light palette.
        screenshots::setDark(true);
        QTest::qWait(50);
        screenshots::save(home(), "home_recording_dark");
        screenshots::setDark(false);

        // The month runs out during this dictation.
        m_rig.backend().setSubData(m_rig.sub(), subData(3600, 3600));
        // Cleared so the check below counts only the reloads caused by stopping.
        m_rig.backend().clearRequests();
        testing::run(m_rig.dictation->stop());
        QTRY_VERIFY_WITH_TIMEOUT(!home()->isRecording(), kWait);
        QCOMPARE(home()->statusLine()->text(), StatusLine::readyText);
        // The host's overlay is in no-time mode only once the reloaded billing shows the whole
        // allowance used.
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.host->borderView && m_rig.host->borderView->isNoTime, kWait);
        // At least one reload; the exact number is not fixed by this test.
        QVERIFY(m_rig.backend().requestCount("/api/users/userdata") >= 1);
        // 3600 of 3600 seconds gives a full ring of 1.0.
        QCOMPARE(home()->usageCard()->ring()->percent(), 1.0);
    }

    // Without a monthly limit nothing is "used up".
    void noOverlayWithoutLimit() {
        // An empty script makes the speech peer send no tokens.
        m_rig.speech.setScript({});
        openHome();
        // Set after opening so only the reload after this dictation sees an allowance of 0.
        m_rig.backend().setSubData(m_rig.sub(), subData(100, 0));
        testing::run(m_rig.dictation->start());
        QTRY_VERIFY_WITH_TIMEOUT(home()->isRecording(), kWait);
        testing::run(m_rig.dictation->stop());
        // Waits until the reloaded billing is cached before judging the overlay.
        QTRY_VERIFY_WITH_TIMEOUT(
            m_rig.billing->cachedData() && m_rig.billing->cachedData()->maxAllowedSeconds == 0, kWait);
        // Extra 300 ms in case the overlay would switch late.
        QTest::qWait(300);
        QVERIFY(!m_rig.host->borderView || !m_rig.host->borderView->isNoTime);
    }

    // The update button asks the host and says what it heard, also when the
    // answer is "none" (as offline, where the feed cannot be read); the badge
    // follows what the host reports.
    void updateBadge() {
        openHome();
        // Text of the newest toast in the window, or an empty string when none exists.
        const auto toast = [this] {
            const auto toasts = m_rig.window->findChildren<Toast*>();
            return toasts.isEmpty() ? QString() : toasts.last()->text();
        };
        QTest::mouseClick(home()->updateButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.platform->updateChecks, 1, kWait);
        QCOMPARE(toast(), QString("Checking for updates…"));
        // The test answers for the updater through the platform peer's delegate, so no feed is
        // read.
        m_rig.platform->updaterDelegate.didNotFindUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(toast().startsWith("No update found"), kWait);
        QVERIFY(!home()->updateAvailable());

        QTest::mouseClick(home()->updateButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.platform->updateChecks, 2, kWait);
        // The version from the updater is used as given in the toast text.
        m_rig.platform->updaterDelegate.didFindValidUpdate("9.9.9");
        QTRY_COMPARE_WITH_TIMEOUT(toast(), QString("Quillon 9.9.9 is available"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(home()->updateButton()->hasBadge(), kWait);
        const QImage image = screenshots::save(home(), "home_update_light");
        // The badge centre is turned into an offset from the button's centre, the form centreColor
        // takes.
        const QPoint badge = home()->updateButton()->badgeRect().center().toPoint();
        QVERIFY(screenshots::centreColor(home()->updateButton(), image,
                                         badge - home()->updateButton()->rect().center()) ==
                ui::color(ui::ColorRole::warning, false));
        // A later "none" answer takes the badge away again.
        m_rig.platform->updaterDelegate.didNotFindUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(!home()->updateButton()->hasBadge(), kWait);
    }

    // Shortcuts: usage history and settings are pushed over the home screen and come back.
    void pushesSettingsAndHistory() {
        // One mode with a hotkey, so the other card has a row named legendRow_0.
        setModes({peers::BackendPeer::mode("m2", "Shorter", "SHORT", "#FF9500", "Ctrl+Shift+K")});
        openHome();
        // Each shortcut pushes its screen onto the window's stack and closing it returns to home.
        home()->findChild<LinkButton*>("usageHistoryLink")->click();
        auto* history = qobject_cast<UsageHistoryScreen*>(m_rig.window->currentWidget());
        QVERIFY(history);
        history->close();
        QTRY_COMPARE(m_rig.window->currentWidget(), home());

        // The dictation history: from its link, and from the tray's menu through the host (once, however
        // often it is asked).
        home()->findChild<LinkButton*>("historyLink")->click();
        auto* dictations = qobject_cast<HistoryScreen*>(m_rig.window->currentWidget());
        QVERIFY(dictations);
        dictations->close();
        QTRY_COMPARE(m_rig.window->currentWidget(), home());
        // Page count taken with only home on the stack, before the host's requests.
        const int pages = m_rig.window->count();
        // Two requests in a row must still push only one history screen.
        m_rig.host->sendToApp("onHistoryRequested");
        m_rig.host->sendToApp("onHistoryRequested");
        QTRY_VERIFY(qobject_cast<HistoryScreen*>(m_rig.window->currentWidget()));
        // 100 ms gives a second push time to happen before the page count is checked.
        QTest::qWait(100);
        QCOMPARE(m_rig.window->count(), pages + 1);
        qobject_cast<HistoryScreen*>(m_rig.window->currentWidget())->close();
        QTRY_COMPARE(m_rig.window->currentWidget(), home());

        // A legend row opens settings at the post-processing section.
        home()->findChild<QAbstractButton*>("legendRow_0")->click();
        auto* settings = qobject_cast<SettingsScreen*>(m_rig.window->currentWidget());
        QVERIFY(settings);
        QCOMPARE(settings->currentSection(), SettingsSection::postProcess);
        settings->close();
        QTRY_COMPARE(m_rig.window->currentWidget(), home());

        // Back on home, a mode change made elsewhere redraws it.
        testing::run(m_rig.dictation->setActiveMode(QString("m2")));
        QTRY_COMPARE_WITH_TIMEOUT(home()->findChild<QLabel*>("defaultModeName")->text(), QString("Shorter"),
                                  kWait);
    }

    // The default mode menu opens the picker; a different pick is stored, a cancel changes nothing.
    void defaultModeMenuPicksMode() {
        setModes({peers::BackendPeer::mode("m1", "Formal", "FORMAL", "#34C759"),
                  peers::BackendPeer::mode("m2", "Shorter", "SHORT", "#FF9500")});
        openHome();
        // With no active mode the default card shows the raw dictation text.
        QCOMPARE(home()->findChild<QLabel*>("defaultModeName")->text(), HotkeyLegend::rawDictationText);
        home()->findChild<QAbstractButton*>("defaultModeMenu")->click();
        QTRY_VERIFY(m_rig.window->findChild<ModePickerDialog*>());
        // The picker is the newest alert, so Escape goes to it.
        QTest::keyClick(alerts().last(), Qt::Key_Escape);
        QTRY_VERIFY(!m_rig.window->findChild<ModePickerDialog*>());
        // Cancelling leaves the active mode unset.
        QCOMPARE(m_rig.dictation->activeModeId(), std::nullopt);

        home()->findChild<QAbstractButton*>("defaultModeMenu")->click();
        QTRY_VERIFY(m_rig.window->findChild<ModePickerDialog*>());
        QAbstractButton* shorter = nullptr;
        // Rows are told apart only by their text, so the last row reading "Shorter" is taken.
        for (auto* row :
             m_rig.window->findChild<ModePickerDialog*>()->findChildren<QAbstractButton*>("modeRow"))
            if (row->text() == "Shorter") shorter = row;
        QVERIFY(shorter);
        QTest::mouseClick(shorter, Qt::LeftButton);
        // The pick is stored in the controller first, then the label follows.
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.dictation->activeModeId(), std::optional<QString>("m2"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(home()->findChild<QLabel*>("defaultModeName")->text(), QString("Shorter"),
                                  kWait);
        screenshots::save(home(), "home_modes_light");
        screenshots::setDark(true);
        QTest::qWait(50);
        screenshots::save(home(), "home_modes_dark");
    }

    // The vocabulary link opens the editor; a saved word shows in the link at once.
    void vocabularyLinkCountsWords() {
        openHome();
        // With no context terms the link reads "Add word"; with terms it shows their count.
        QCOMPARE(home()->shortcutLine()->vocabularyLinkText(), QString("Add word"));
        home()->findChild<LinkButton*>("vocabularyLink")->click();
        QTRY_VERIFY(m_rig.window->findChild<VocabularyEditorDialog*>());
        auto* editor = m_rig.window->findChild<VocabularyEditorDialog*>();
        QTest::keyClicks(editor->input(), "Quillon");
        // Return saves the typed word and closes the editor.
        QTest::keyClick(editor->input(), Qt::Key_Return);
        // One saved term gives "Words · 1".
        QTRY_COMPARE_WITH_TIMEOUT(home()->shortcutLine()->vocabularyLinkText(), QString("Words · 1"), kWait);
        QCOMPARE(m_rig.dictation->contextTerms(), QStringList{"Quillon"});
        // Saving closes the editor.
        QTRY_VERIFY(!m_rig.window->findChild<VocabularyEditorDialog*>());
    }

    // "Sign Out" ends the session, then hands over to the root. When the
    // keychain cannot delete the session the user stays signed in and is told.
    void signOut() {
        openHome();
        QVERIFY(m_rig.store.value("auth_credentials"));
        // The store now fails its writes with this message, so removing the session fails.
        m_rig.store.setFailure(QString("keyring locked"));
        QTest::mouseClick(home()->footer()->signOutButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(alertNamed("errorDialog"), kWait);
        QCOMPARE(alertNamed("errorDialog")->findChild<QLabel*>("alertMessage")->text(),
                 QString("Could not sign out. Please try again."));
        // A failed removal must not hand over to the root: no logout counted, user and token kept.
        QCOMPARE(m_rig.logouts, 0);
        QVERIFY(m_rig.auth->user());
        QVERIFY(m_rig.auth->backendAccessToken());
        QCOMPARE(home()->footer()->nameText(), m_rig.auth->user()->name.value_or("User"));
        // The button leaves its busy state after the failure so it can be pressed again.
        QVERIFY(!home()->footer()->signOutButton()->isBusy());
        QTest::mouseClick(button(alertNamed("errorDialog"), "OK"), Qt::LeftButton);
        QTRY_VERIFY(alerts().isEmpty());
        // With the failure cleared the same click goes through.
        m_rig.store.setFailure(std::nullopt);
        QTest::mouseClick(home()->footer()->signOutButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.logouts, 1, kWait);
        QVERIFY(!m_rig.auth->user());
        // A completed sign-out also removes the stored credentials.
        QVERIFY(!m_rig.store.value("auth_credentials"));
    }

    // Idle home in light and dark, with and without billing data, for a person to look at.
    void screenshotsLightAndDark() {
        setModes({peers::BackendPeer::mode("m1", "Formal", "FORMAL", "#34C759", "Ctrl+Shift+F"),
                  peers::BackendPeer::mode("m2", "Translate to German", "DE", "#AF52DE", "Cmd+Shift+G")});
        testing::run(m_rig.dictation->setLanguageHints({"en", "de"}));
        testing::run(m_rig.dictation->setContextTerms({"Quillon", "Kubernetes"}));
        // 2520/3600 = 0.7, a ring in the warning colour between the two thresholds.
        m_rig.backend().setSubData(m_rig.sub(), subData(2520, 3600));
        openHome();
        // Each pass switches the palette and waits briefly so the screenshot shows the redrawn
        // page.
        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(50);
            const QString suffix = dark ? "dark" : "light";
            const QImage image = screenshots::save(home(), "home_idle_" + suffix);
            // The page follows the palette.
            QCOMPARE(screenshots::centreColor(home()->usageCard(), image, QPoint(60, 0)),
                     ui::color(ui::ColorRole::cardBackground, dark));
        }
        // The app's own symbols are drawn, none needs a symbol or emoji font.
        const QStringList symbols = window_fit::symbolFontText(home());
        QVERIFY2(symbols.isEmpty(), qPrintable(symbols.join("\n  ")));
        // Rebuilt so the next open starts without the billing cache from the first part.
        m_rig.tearDown();
        m_rig.setUp();
        // Every billing request now fails with 503, so no card appears in these shots.
        m_rig.backend().setFault("/api/users/userdata", peers::BackendFault::status(503));
        openHome();
        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(50);
            screenshots::save(home(), QString("home_no_billing_") + (dark ? "dark" : "light"));
        }
    }
};

// QTEST_MAIN builds the QApplication and runs each private slot in order, with init and cleanup
// around every one.
QTEST_MAIN(TestHomeScreen)
#include "test_home_screen.moc"
