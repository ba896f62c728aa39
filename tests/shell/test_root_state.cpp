// The root's screen table and callbacks with real services: sign-in against
// the OpenID provider peer, the backend peer, the in-memory store, and the
// host's own logic (fake keyboard) at the other end of the bridge channel.
#include <QApplication>
#include <QBoxLayout>
#include <QTest>

#include "app/main/quillon_app.h"
#include "app/main/root_pages.h"
#include "app/main/screen_factory.h"
#include "app/screens/home/home_screen.h"
#include "app/screens/login_screen.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/backend_http_client.h"
#include "app/widgets/filled_button.h"
#include "bridge/in_process_messenger.h"
#include "host/app_delegate.h"
#include "host/platform/fake/fake_platform.h"
#include "tests/shell/sign_in_rig.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"
#include "tests/support/screenshots.h"
#include "tests/support/scripted_host.h"

using Screen = QuillonApp::Screen;
// Registers the optional string with Qt's meta-type system so the test data table can carry a
// column that tells an absent flag (nullopt) apart from an empty one.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Timeout in milliseconds for the QTRY_..._WITH_TIMEOUT waits in this file; the macros poll and
// return as soon as the condition holds, so the large bound only costs time when a check fails.
constexpr int kWait = 20000;
// The log line that initializations() counts; the tests compare that count with 1 or 2 to show how
// many times the dictation controller was set up.
const QString kInitialized = QStringLiteral("✅ DictationService initialized");

// The app's screens, with the callbacks kept so a test can play the screens
// that are not built yet (onboarding, home), and what the controller looked
// like when each screen was built.
class RecordingFactory : public ScreenFactory {
public:
    using ScreenFactory::ScreenFactory;

    // Only records the build; the login callback is not kept because the tests reach it by
    // pressing the real button.
    QWidget* loginScreen(std::function<void()> onLoginSuccess) override {
        built << "login";
        return ScreenFactory::loginScreen(std::move(onLoginSuccess));
    }
    // Copies the callback into the member before the parameter is moved on, so the test can finish
    // onboarding itself; the initialisation flag is overwritten on each build, so it reflects the
    // latest onboarding screen.
    QWidget* onboardingScreen(std::function<void()> onComplete, bool rerun) override {
        built << "onboarding";
        this->onComplete = onComplete;
        initializedAtOnboarding = m_services.dictation.isInitialized();
        return ScreenFactory::onboardingScreen(std::move(onComplete), rerun);
    }
    // Same pattern as onboarding: the member copies are taken before the moves, so the kept
    // callbacks are never empty.
    QWidget* homeScreen(std::function<void()> onLogout, std::function<void()> onRunSetupAgain) override {
        built << "home";
        this->onLogout = onLogout;
        this->onRunSetupAgain = onRunSetupAgain;
        initializedAtHome = m_services.dictation.isInitialized();
        return ScreenFactory::homeScreen(std::move(onLogout), std::move(onRunSetupAgain));
    }

    // Screen names in build order; tests compare the whole list, so a screen built twice or out of
    // turn fails.
    QStringList built;
    std::function<void()> onComplete;
    std::function<void()> onLogout;
    std::function<void()> onRunSetupAgain;
    // Stays nullopt while the screen was never built, so comparing with optional<bool>(true) fails
    // both when the screen is missing and when it was built before initialisation.
    std::optional<bool> initializedAtHome;
    std::optional<bool> initializedAtOnboarding;
};

}  // namespace

// Each test seeds the store, then starts a fresh root; the services are rebuilt per test in init()
// and torn down in cleanup().
class TestRootState : public QObject {
    Q_OBJECT

    SignInRig m_rig;
    // Credentials of a real sign-in, copied into each test's store as "a stored session".
    QString m_storedCredentials;

    // Per test.
    std::unique_ptr<MessageCapture> m_logs;
    std::unique_ptr<MemorySecureStore> m_store;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<BoundedHttpClient> m_http;
    std::unique_ptr<PostProcessModesService> m_modes;
    std::unique_ptr<DesktopPreferencesSyncService> m_sync;
    std::unique_ptr<BillingService> m_billing;
    std::unique_ptr<DictationService> m_dictation;
    // Fake keyboard platform under the host; monitorStarts counts how often the host started
    // monitoring keys, so it grows across logouts within one test.
    std::unique_ptr<host::FakePlatform> m_keyboard;
    std::unique_ptr<host::AppDelegate> m_host;
    // The two ends of one in-process channel: the app end goes to TextInjector, the host end to
    // the host delegate.
    std::unique_ptr<bridge::InProcessMessenger> m_appEnd;
    std::unique_ptr<bridge::InProcessMessenger> m_hostEnd;
    std::unique_ptr<QWidget> m_window;
    // Owned by the window through its layout, so it dies with m_window; the factory is handed to
    // the root as a unique_ptr and m_factory only observes it.
    QuillonApp* m_root = nullptr;
    RecordingFactory* m_factory = nullptr;

    // Must run after the test has written the store, since the root decides its first screen from
    // it; AppServices holds references to the per-test services, which therefore outlive the
    // window.
    void startRoot() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(480, 600);
        AppServices services{*m_store, *m_auth, *m_dictation};
        auto factory = std::make_unique<RecordingFactory>(services);
        m_factory = factory.get();
        m_root = new QuillonApp(services, std::move(factory));
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_root);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // No window manager here: the window takes the focus itself.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // The cast yields null when the root shows any screen other than login, which the check
    // reports.
    void pressLogin() {
        auto* login = qobject_cast<LoginScreen*>(m_root->rootScreen());
        QVERIFY(login);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    }

    // Counts the initialisation line in the messages captured since this test's init().
    int initializations() const { return m_logs->count(kInitialized); }

private slots:
    // One real sign-in through the rig with a throwaway store; its saved credentials later let
    // tests start with a stored session without running the browser each time. value_or(false)
    // counts a run that yields no value as a failed login.
    void initTestCase() {
        QString error;
        QVERIFY2(m_rig.start(&error), qPrintable(error));
        // Points the backend URL environment variable at the backend peer before any service is
        // built.
        qputenv("QUILLON_BACKEND_URL", m_rig.backend.baseUrl().toUtf8());
        m_rig.reset();
        MemorySecureStore seed;
        auto auth = m_rig.newAuth(&seed);
        QVERIFY(testing::run(auth->login()).value.value_or(false));
        m_storedCredentials = seed.value("auth_credentials").value_or(QString());
        QVERIFY(!m_storedCredentials.isEmpty());
    }

    // The rig is reset before newAuth because newAuth hands over the rig's OIDC client, which
    // reset() replaces.
    void init() {
        screenshots::setDark(false);
        m_rig.reset();
        m_logs = std::make_unique<MessageCapture>();
        m_store = std::make_unique<MemorySecureStore>();
        m_auth = m_rig.newAuth(m_store.get());

        m_keyboard = std::make_unique<host::FakePlatform>();
        m_host = std::make_unique<host::AppDelegate>(m_keyboard->platform());
        std::tie(m_appEnd, m_hostEnd) = bridge::InProcessMessenger::createPair();
        // The host is launched on its end of the channel before TextInjector attaches the app end;
        // resetForTesting clears what the previous test left in TextInjector's shared state.
        m_host->applicationDidFinishLaunching(m_hostEnd.get());
        TextInjector::resetForTesting();
        TextInjector::attachMessenger(m_appEnd.get());
        TextInjector::init();

        m_http = buildBoundedHttpClient();
        PostProcessModesSetup modesSetup;
        modesSetup.storage = m_store.get();
        modesSetup.httpClient = m_http.get();
        modesSetup.backendBaseUrl = m_rig.backend.baseUrl();
        m_modes = std::make_unique<PostProcessModesService>(modesSetup);
        m_sync = std::make_unique<DesktopPreferencesSyncService>(m_rig.backend.baseUrl());
        m_billing = std::make_unique<BillingService>();

        // Starts from the shared controller setup over this test's store, auth, modes and sync,
        // then adds billing.
        DictationServiceSetup setup = testsupport::controllerSetup(*m_store, *m_auth, *m_modes, *m_sync);
        setup.billing = m_billing.get();
        m_dictation = std::make_unique<DictationService>(std::move(setup));
    }

    // The window goes first so no screen still refers to a service; the short wait lets queued
    // bridge calls run before the controller, TextInjector state and host are dropped, in that
    // order.
    void cleanup() {
        m_window.reset();
        // Let the controller's last bridge calls settle before its collaborators go.
        QTest::qWait(50);
        m_dictation.reset();
        TextInjector::resetForTesting();
        m_host.reset();
        m_modes.reset();
        m_sync.reset();
        m_billing.reset();
        m_auth.reset();
        m_logs.reset();
    }

    // The loading screen is checked right after startRoot, before the stored-session check
    // finishes; "home" alone in the built list shows neither login nor onboarding was built.
    void storedSessionWithOnboardingDoneInitialisesBeforeHome() {
        m_store->setValue("auth_credentials", m_storedCredentials);
        m_store->setValue("onboarding_complete", "true");
        startRoot();
        QCOMPARE(m_root->screen(), Screen::loading);
        screenshots::save(m_root, "loading-light");
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::home, kWait);
        QCOMPARE(m_factory->built, QStringList{"home"});
        QCOMPARE(m_factory->initializedAtHome, std::optional<bool>(true));
        // The hotkey registration reached the host.
        QTRY_VERIFY_WITH_TIMEOUT(m_host->hotkeys().isMonitoring(), kWait);
        QCOMPARE(m_keyboard->monitorStarts, 1);
        QCOMPARE(initializations(), 1);
        QVERIFY(qobject_cast<HomeScreen*>(m_root->rootScreen()));
        QTest::qWait(100);
        screenshots::save(m_root, "root-home-light");

        // "Run setup again" shows onboarding; the controller stays as it is.
        m_factory->onRunSetupAgain();
        QCOMPARE(m_root->screen(), Screen::onboarding);
        QVERIFY(m_dictation->isInitialized());
        m_factory->onComplete();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::home, kWait);
        QCOMPARE(initializations(), 1);
    }

    // Only the exact text "true" marks onboarding done; other case, a leading space, an empty
    // value and stray bytes must all show onboarding.
    void storedSessionWithoutCompletedOnboardingShowsOnboarding_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("absent") << std::optional<QString>();
        QTest::newRow("false") << std::optional<QString>("false");
        QTest::newRow("other case") << std::optional<QString>("TRUE");
        QTest::newRow("padded") << std::optional<QString>(" true");
        QTest::newRow("empty") << std::optional<QString>("");
        QTest::newRow("corrupt") << std::optional<QString>(
            "\x01tr\xC3\xBC"
            "e{");
    }
    // The "absent" row writes no key at all, unlike the "empty" row, which stores an empty string.
    void storedSessionWithoutCompletedOnboardingShowsOnboarding() {
        QFETCH(std::optional<QString>, stored);
        m_store->setValue("auth_credentials", m_storedCredentials);
        if (stored) m_store->setValue("onboarding_complete", *stored);
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::onboarding, kWait);
        QCOMPARE(m_factory->initializedAtOnboarding, std::optional<bool>(false));
        QTest::qWait(100);
        QVERIFY(!m_dictation->isInitialized());
        // With onboarding pending the controller is not started, so the host never began
        // monitoring.
        QCOMPARE(m_keyboard->monitorStarts, 0);

        // Completing onboarding initialises the controller, then home.
        m_factory->onComplete();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::home, kWait);
        QCOMPARE(m_factory->initializedAtHome, std::optional<bool>(true));
        QCOMPARE(initializations(), 1);
    }

    void noStoredSessionShowsLogin() {
        m_store->setValue("onboarding_complete", "true");
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::login, kWait);
        QVERIFY(qobject_cast<LoginScreen*>(m_root->rootScreen()));
        QVERIFY(!m_dictation->isInitialized());

        // The window (where dialogs sit too) carries the system blue of the appearance, also after a switch.
        QCOMPARE(m_window->palette().color(QPalette::Highlight), QColor("#007AFF"));
        screenshots::setDark(true);
        QTRY_COMPARE(m_window->palette().color(QPalette::Highlight), QColor("#0A84FF"));
        QCOMPARE(m_root->palette().color(QPalette::Link), QColor("#0A84FF"));
        screenshots::save(m_root, "root-login-dark");
    }

    // Login in this run initialises at once (the hotkey works during onboarding);
    // completing onboarding afterwards does not initialise a second time.
    void loginThenOnboardingInitialisesOnce() {
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::login, kWait);
        pressLogin();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::onboarding, kWait);
        QCOMPARE(m_factory->initializedAtOnboarding, std::optional<bool>(true));
        QVERIFY(m_host->hotkeys().isMonitoring());

        m_factory->onComplete();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::home, kWait);
        QCOMPARE(initializations(), 1);
        QVERIFY(m_logs->has("⚠️ Already initialized, skipping"));
        QCOMPARE(m_keyboard->monitorStarts, 1);
        QCOMPARE(m_factory->built, (QStringList{"login", "onboarding", "home"}));
    }

    void loginWithOnboardingDoneGoesHome() {
        m_store->setValue("onboarding_complete", "true");
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::login, kWait);
        pressLogin();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::home, kWait);
        QCOMPARE(m_factory->initializedAtHome, std::optional<bool>(true));
    }

    // Logout disposes the controller (the host stops monitoring); the next
    // login sets it up afresh and registers the hotkey with the host again.
    void logoutThenLoginGivesAFreshController() {
        m_store->setValue("auth_credentials", m_storedCredentials);
        m_store->setValue("onboarding_complete", "true");
        screenshots::setDark(true);
        startRoot();
        QCOMPARE(m_root->screen(), Screen::loading);
        screenshots::save(m_root, "loading-dark");
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::home, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_host->hotkeys().isMonitoring(), kWait);
        TranscriptionService* first = m_dictation->transcription();

        // What the home screen does: sign out, then tell the root.
        QVERIFY(testing::run(m_auth->logout()).value);
        // Called after logout completes, in the same order as the home screen uses.
        m_factory->onLogout();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::login, kWait);
        QVERIFY(!m_dictation->isInitialized());
        QTRY_VERIFY_WITH_TIMEOUT(!m_host->hotkeys().isMonitoring(), kWait);
        // The browser finishes the sign-out before the user signs in again (one cookie jar).
        QTRY_VERIFY_WITH_TIMEOUT(m_logs->has("🔐 OIDC: the identity provider finished the sign-out"), kWait);

        pressLogin();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::home, kWait);
        QVERIFY(m_dictation->isInitialized());
        QTRY_VERIFY_WITH_TIMEOUT(m_host->hotkeys().isMonitoring(), kWait);
        // Counts are cumulative over the test: one start from the stored session, one from the new
        // login.
        QCOMPARE(m_keyboard->monitorStarts, 2);
        QCOMPARE(initializations(), 2);
        QVERIFY(m_dictation->transcription() != first);
    }

    // A store that cannot be read at start: a message and "Try again", never an endless spinner.
    void failedStartupCheckOffersTryAgain() {
        m_store->setReadFailure(QString("The keychain is locked"));
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::startupError, kWait);
        QVERIFY(m_logs->has("❌ Start-up check failed: The keychain is locked"));
        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(50);
            screenshots::save(m_root, dark ? "startup-error-dark" : "startup-error-light");
        }

        // The failure is cleared before the retry; with no credentials stored, the second check
        // lands on login.
        m_store->setReadFailure(std::nullopt);
        auto* retry = m_root->rootScreen()->findChild<FilledButton*>("retryButton");
        QVERIFY(retry);
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::login, kWait);
    }
};

// Creates the application object and runs the private slots; the moc include is needed because the
// Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestRootState)
#include "test_root_state.moc"
