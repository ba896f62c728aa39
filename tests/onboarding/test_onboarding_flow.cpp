// The walk-through from the root, for real: sign-in against the OpenID
// provider peer, the backend and speech peers, the host's X11 backend in this
// process under Xvfb, and xdotool as the user's keyboard.
#include <QBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/main/quillon_app.h"
#include "app/screens/onboarding/hotkey_page.h"
#include "app/screens/onboarding/hotkey_test_page.h"
#include "app/screens/onboarding/language_page.h"
#include "app/screens/onboarding/permissions_page.h"
#include "app/screens/onboarding/ready_page.h"
#include "app/screens/onboarding/recording_mode_page.h"
#include "app/screens/onboarding/vocabulary_page.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/backend_http_client.h"
#include "app/services/network/connectivity_service.h"
#include "app/widgets/card.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/link_button.h"
#include "app/widgets/mode_card.h"
#include "app/widgets/text_label.h"
#include "bridge/in_process_messenger.h"
#include "host/app_delegate.h"
#include "host/platform/x11/x11_platform.h"
#include "tests/onboarding/onboarding_rig.h"
#include "tests/peers/speech_service_peer.h"
#include "tests/shell/sign_in_rig.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"
#include "tests/support/pcm_fixture.h"
#include "tests/support/screenshots.h"
#include "tests/support/scripted_host.h"

using Screen = QuillonApp::Screen;
using peers::SpeechStep;

namespace {

// Timeout in milliseconds for waits that depend on the peers, the host or dictation start-up.
// Purely local widget changes use QTRY's default or shorter waits instead.
constexpr int kWait = 20000;
// Log line counted at the end of a test. A count of 1 proves the dictation service was initialised
// exactly once, whichever of the test page or the root's completion got there first.
const QString kInitialized = QStringLiteral("✅ DictationService initialized");

// Runs xdotool as the user's keyboard and focus tool, waiting at most five seconds for it. The
// exit code is not checked, so a failed call only shows up as a later check timing out.
void xdotool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(5000);
}

// Sends a real left mouse press and release through QTest rather than calling click(), so the
// button reacts as it would to a user.
void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

// Starts the sign-in, backend and speech peers once in initTestCase(). Each test then gets fresh
// services from init(), shows the root in a 480 × 600 window and drives the onboarding screen with
// widget clicks and xdotool keys. cleanup() tears everything down in a fixed order.
class TestOnboardingFlow : public QObject {
    Q_OBJECT

    SignInRig m_rig;
    // Speech peer whose script and connection refusals are reset per test. Its attempt and
    // connection counts show whether a hotkey press really started a dictation.
    peers::SpeechServicePeer m_speech;
    // Credentials from one real login in initTestCase(). They are written into each test's fresh
    // store, so the root starts from a stored session instead of signing in again.
    QString m_storedCredentials;
    // Holds the PCM fixture for the whole run; m_audio is a path inside it and must not outlive
    // it.
    QTemporaryDir m_dir;
    QString m_audio;

    // Captures Qt messages for one test. It is created before the services so their start-up log
    // lines are counted too.
    std::unique_ptr<MessageCapture> m_logs;
    std::unique_ptr<MemorySecureStore> m_store;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<BoundedHttpClient> m_http;
    std::unique_ptr<PostProcessModesService> m_modes;
    std::unique_ptr<DesktopPreferencesSyncService> m_sync;
    std::unique_ptr<BillingService> m_billing;
    std::unique_ptr<ConnectivityService> m_connectivity;
    std::unique_ptr<DictationService> m_dictation;
    // The real X11 backend. The host delegate is built from its platform(), so it must outlive
    // m_host.
    std::unique_ptr<host::x11::Platform> m_x11;
    std::unique_ptr<host::AppDelegate> m_host;
    // The host listens on m_hostEnd and TextInjector talks over m_appEnd. Both come from one
    // createPair() call in init().
    std::unique_ptr<bridge::InProcessMessenger> m_appEnd;
    std::unique_ptr<bridge::InProcessMessenger> m_hostEnd;
    // Owns the root window. Resetting it destroys the QuillonApp inside, which is how a test
    // closes the app mid-way.
    std::unique_ptr<QWidget> m_window;
    // Non-owning: the root is added to m_window's layout and is destroyed with the window.
    QuillonApp* m_root = nullptr;

    // Builds a new QuillonApp over the current store, auth and dictation service. Calling it twice
    // in one test restarts the app over the same stored state.
    void startRoot() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(480, 600);
        // The services are passed by reference and must outlive the root. cleanup() therefore
        // resets m_window before any service.
        m_root = new QuillonApp(AppServices{*m_store, *m_auth, *m_dictation});
        auto* layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_root);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // No window manager: give the window the X input focus ourselves.
        xdotool({"windowfocus", "--sync", QString::number(m_window->winId())});
    }

    // Returns null whenever the root shows another screen, because the qobject_cast fails. Callers
    // wait for Screen::onboarding first.
    OnboardingScreen* onboarding() const { return qobject_cast<OnboardingScreen*>(m_root->rootScreen()); }

    template <typename Page>
    Page* page() const {
        // Null when the current page is of another type, so asserting the pointer also checks
        // which page is showing.
        return qobject_cast<Page*>(onboarding()->currentPageWidget());
    }

    // Presses the current page's own way forward and waits for the next page to land.
    void pressNext() {
        OnboardingScreen* screen = onboarding();
        const int from = screen->currentPage();
        // Searches only the current page's children by object name. A page can use this helper
        // only if its forward button is called "nextButton".
        auto* next = screen->currentPageWidget()->findChild<FilledButton*>("nextButton");
        QVERIFY(next && next->isEnabled());
        click(next);
        // The click alone must advance the index. goTo's loops then do nothing and it only waits
        // for the slide animation to finish.
        QTRY_COMPARE(screen->currentPage(), from + 1);
        QVERIFY(goTo(screen, from + 1));
    }

    // Sorted store keys minus credentials and bookkeeping. An empty list means no user choice has
    // been written yet.
    QStringList storedPreferenceKeys() const {
        QStringList keys = m_store->keys();
        // init() seeds the credentials before every test, so this key is always present and is not
        // a choice.
        keys.removeAll("auth_credentials");
        // Bookkeeping of the sync and the mode catalogue, not choices.
        keys.removeAll("desktop_preferences_updated_at");
        keys.removeAll("post_process_modes_cache_v1");
        keys.sort();
        return keys;
    }

    // Onboarding from a stored session, on the hotkey test page in the given mode.
    void openTestPage(bool holdMode) {
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::onboarding, kWait);
        QVERIFY(goTo(onboarding(), OnboardingScreen::recordingMode));
        // Hold mode is the first-run default (see closingHalfWayStoresNothing), so only toggle
        // mode needs a click on the card.
        if (!holdMode) QTest::mouseClick(page<RecordingModePage>()->toggleCard(), Qt::LeftButton);
        pressNext();
        auto* test = page<HotkeyTestPage>();
        QVERIFY(test);
        // The test page stores the hotkey and hold mode and readies dictation before isSetUp()
        // turns true.
        QTRY_VERIFY_WITH_TIMEOUT(test->isSetUp(), kWait);
        // The field must own focus so the host's paste lands in it rather than elsewhere.
        QTRY_VERIFY(test->field()->hasFocus());
        // Until the host is monitoring, an xdotool key press would go unseen and the test would
        // time out.
        QTRY_VERIFY(m_host->hotkeys().isMonitoring());
    }

private slots:
    void initTestCase() {
        // Without xdotool every key press in the tests would silently do nothing, so the whole run
        // stops here.
        QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is needed");
        QString error;
        QVERIFY2(m_rig.start(&error), qPrintable(error));
        QVERIFY(m_speech.listen());
        // Exported before any test builds its services, for code that reads the backend address
        // from the environment.
        qputenv("QUILLON_BACKEND_URL", m_rig.backend.baseUrl().toUtf8());
        // Written once. Every dictation's transcription factory reads audio from this file.
        m_audio = testpcm::write(m_dir, testpcm::pattern(16000 * 4));
        m_rig.reset();
        // A throwaway store for the one real login. Only the resulting credentials string is kept.
        MemorySecureStore seed;
        auto auth = m_rig.newAuth(&seed);
        // login() is run to completion; an empty result or false fails the whole run.
        QVERIFY(testing::run(auth->login()).value.value_or(false));
        m_storedCredentials = seed.value("auth_credentials").value_or(QString());
        QVERIFY(!m_storedCredentials.isEmpty());
    }

    void init() {
        screenshots::setDark(false);
        m_rig.reset();
        m_speech.setScript({});
        // Zero refusals undoes what startFailureIsShownOnTheTestPage sets, so later tests can
        // reach the speech peer.
        m_speech.refuseConnections(0);
        // Each test starts as a user whose preferences never reached the backend.
        for (const peers::BackendUser& user : m_rig.backend.users())
            m_rig.backend.clearDesktopPreferences(user.authentikId);
        m_logs = std::make_unique<MessageCapture>();
        m_store = std::make_unique<MemorySecureStore>();
        // Seeds the stored session, so the root skips sign-in and goes to onboarding.
        m_store->setValue("auth_credentials", m_storedCredentials);
        m_auth = m_rig.newAuth(m_store.get());

        m_x11 = std::make_unique<host::x11::Platform>();
        m_host = std::make_unique<host::AppDelegate>(m_x11->platform());
        std::tie(m_appEnd, m_hostEnd) = bridge::InProcessMessenger::createPair();
        // The host is launched on its end of the bridge before TextInjector attaches to the other
        // end. The injector's reset drops the previous test's messenger first.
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
        ConnectivitySetup reach;
        reach.backendBaseUrl = [this] { return m_rig.backend.baseUrl(); };
        reach.speechServiceUrl = [this] { return m_speech.url().toString(); };
        m_connectivity = std::make_unique<ConnectivityService>(std::move(reach));

        // Starts from the shared controller setup, then adds billing, connectivity and a
        // transcription that uses this test's peers.
        DictationServiceSetup setup = testsupport::controllerSetup(*m_store, *m_auth, *m_modes, *m_sync);
        setup.billing = m_billing.get();
        setup.connectivity = m_connectivity.get();
        // Called when a transcription is needed. It streams m_audio with the current backend and
        // speech peer addresses, read at call time.
        setup.transcriptionFactory = [this] {
            return testsupport::peerTranscription(m_audio, m_rig.backend.baseUrl(),
                                                  m_speech.url().toString());
        };
        m_dictation = std::make_unique<DictationService>(std::move(setup));
    }

    void cleanup() {
        // Releases modifiers in case a test failed between keydown and keyup. Otherwise the X
        // server would still hold them for the next test.
        xdotool({"keyup", "ctrl+alt+shift"});
        m_window.reset();
        // Like the rig's destructor: the window goes first and the pages' last bridge calls settle
        // before dictation is stopped and released.
        QTest::qWait(50);
        testsupport::stopAndRelease(m_dictation, kWait);
        TextInjector::resetForTesting();
        // The host goes before the X11 platform it was built from.
        m_host.reset();
        m_x11.reset();
        m_connectivity.reset();
        m_modes.reset();
        m_sync.reset();
        m_billing.reset();
        m_auth.reset();
        m_logs.reset();
    }

    void walkThroughStoresTheChoicesAtTheEnd() {
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::onboarding, kWait);
        OnboardingScreen* screen = onboarding();
        // The welcome page is page 0 and has no Back button.
        QVERIFY(!screen->backButton()->isVisible());
        pressNext();

        // X11 trusts every application; the microphone is whatever input device exists.
        auto* permissions = page<PermissionsPage>();
        // The permission check comes back from the host asynchronously, hence the long wait.
        QTRY_VERIFY_WITH_TIMEOUT(permissions->hasAccessibility(), kWait);
        QVERIFY(permissions->accessibilityCard()->isGranted());
        // With or without a microphone the set-up goes on from here.
        pressNext();

        auto* languages = page<LanguagePage>();
        click(languages->listChip("de"));
        click(languages->listChip("en"));
        pressNext();

        auto* hotkey = page<HotkeyPage>();
        // Default modifiers; clicking option removes it and clicking shift adds it. With key k
        // that gives control,shift + k, shown later as "Ctrl+Shift+K".
        QCOMPARE(hotkey->modifiers(), (QStringList{"control", "option"}));  // what X11 can detect
        click(hotkey->modifierChip("option"));
        click(hotkey->modifierChip("shift"));
        click(hotkey->keyChip(QString("k")));
        pressNext();
        // Nothing is stored while the choices are made.
        QCOMPARE(storedPreferenceKeys(), QStringList{});

        // Turns on enter mode, checked later as hotkey_enter_mode "true". Hold mode stays at its
        // default.
        click(page<RecordingModePage>()->enterSwitch());
        pressNext();
        // The test page stores the hotkey and hold mode, so a dictation works from here on.
        QTRY_VERIFY_WITH_TIMEOUT(page<HotkeyTestPage>()->isSetUp(), kWait);
        // Only the three hotkey keys are written at this point; language, vocabulary and enter
        // mode wait for the finish.
        QCOMPARE(storedPreferenceKeys(), (QStringList{"hotkey_hold_mode", "hotkey_key", "hotkey_modifiers"}));
        // With nothing dictated yet, this page's forward button reads "Skip Test".
        pressNext();  // "Skip Test"

        auto* vocabulary = page<VocabularyPage>();
        // Typing and Return adds one vocabulary term, checked later as ["Orvanta"].
        QTest::keyClicks(vocabulary->input(), "Orvanta");
        QTest::keyClick(vocabulary->input(), Qt::Key_Return);
        pressNext();

        QCOMPARE(page<ReadyPage>()->hotkeyLabel()->text(), QString("Ctrl+Shift+K"));
        QVERIFY(!screen->skipButton()->isVisible());

        // Back through every page and forward again: the choices are kept.
        for (int index = OnboardingScreen::ready; index > 0; --index) {
            QCOMPARE(screen->currentPage(), index);
            click(screen->backButton());
            QVERIFY(goTo(screen, index - 1));
        }
        QCOMPARE(screen->currentPage(), 0);
        QVERIFY(!screen->backButton()->isVisible());
        QVERIFY(goTo(screen, OnboardingScreen::language));
        // Both chips clicked on the language page are still selected after the round trip.
        QCOMPARE(page<LanguagePage>()->selectedChips().size(), 2);
        QVERIFY(goTo(screen, OnboardingScreen::hotkey));
        QCOMPARE(page<HotkeyPage>()->displayLabel()->text(), QString("Ctrl+Shift+K"));
        QVERIFY(goTo(screen, OnboardingScreen::vocabulary));
        QCOMPARE(page<VocabularyPage>()->terms(), QStringList{"Orvanta"});
        QVERIFY(goTo(screen, OnboardingScreen::ready));

        // The ready page's button is named "finishButton", not "nextButton", so pressNext() cannot
        // be used here.
        click(screen->currentPageWidget()->findChild<FilledButton*>("finishButton"));
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::home, kWait);
        QCOMPARE(m_store->value("onboarding_complete"), std::optional<QString>("true"));
        // The two selected languages are stored as one comma-joined value.
        QCOMPARE(m_store->value("language_hints"), std::optional<QString>("de,en"));
        QCOMPARE(m_store->value("context_terms"), std::optional<QString>("Orvanta"));
        QCOMPARE(m_store->value("hotkey_modifiers"), std::optional<QString>("control,shift"));
        QCOMPARE(m_store->value("hotkey_key"), std::optional<QString>("k"));
        QCOMPARE(m_store->value("hotkey_hold_mode"), std::optional<QString>("true"));
        QCOMPARE(m_store->value("hotkey_enter_mode"), std::optional<QString>("true"));
        QCOMPARE(storedPreferenceKeys(),
                 (QStringList{"context_terms", "hotkey_enter_mode", "hotkey_hold_mode", "hotkey_key",
                              "hotkey_modifiers", "language_hints", "onboarding_complete"}));
        // Initialised by the test page; the root's completion finds it ready.
        QVERIFY(m_dictation->isInitialized());
        // Exactly once, even though both the test page and completion could trigger
        // initialisation.
        QCOMPARE(m_logs->count(kInitialized), 1);
    }

    void skipOnTheWelcomePageStoresTheDefaults() {
        // A prior value shows that an empty language choice leaves the store untouched.
        m_store->setValue("language_hints", "fr");
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::onboarding, kWait);
        click(onboarding()->skipButton());
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::home, kWait);
        QCOMPARE(m_store->value("onboarding_complete"), std::optional<QString>("true"));
        QCOMPARE(m_store->value("hotkey_modifiers"), std::optional<QString>("control,option"));
        // No key chip was chosen, so no key is stored at all, not even an empty string.
        QCOMPARE(m_store->value("hotkey_key"), std::optional<QString>());
        QCOMPARE(m_store->value("hotkey_hold_mode"), std::optional<QString>("true"));
        QCOMPARE(m_store->value("hotkey_enter_mode"), std::optional<QString>("false"));
        // Empty choices leave what the store had.
        QCOMPARE(m_store->value("language_hints"), std::optional<QString>("fr"));
        QCOMPARE(m_store->value("context_terms"), std::optional<QString>());
        QCOMPARE(m_logs->count(kInitialized), 1);
        // The host ends up listening for the default modifiers, combined as bit flags.
        QTRY_COMPARE(m_host->hotkeys().targetModifiers, host::modifier::control | host::modifier::option);
    }

    void closingHalfWayStoresNothing() {
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::onboarding, kWait);
        QVERIFY(goTo(onboarding(), OnboardingScreen::hotkey));
        click(page<HotkeyPage>()->keyChip(QString("f5")));
        QVERIFY(goTo(onboarding(), OnboardingScreen::recordingMode));
        QTest::mouseClick(page<RecordingModePage>()->toggleCard(), Qt::LeftButton);
        // Destroys the root mid-walk-through. The wait lets the teardown finish before the store
        // is read.
        m_window.reset();
        QTest::qWait(100);
        QCOMPARE(storedPreferenceKeys(), QStringList{});

        // Next time the walk-through starts over with the first-run values.
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::onboarding, kWait);
        // A new root starts at page 0 with no key and hold mode on, ignoring the unsaved f5 and
        // toggle choices.
        QCOMPARE(onboarding()->currentPage(), 0);
        QCOMPARE(onboarding()->selectedKey(), std::optional<QString>());
        QVERIFY(onboarding()->holdMode());
    }

    void hotkeyPageLightsUpForTheRealKeyboardWithoutDictating() {
        startRoot();
        QTRY_COMPARE_WITH_TIMEOUT(m_root->screen(), Screen::onboarding, kWait);
        QVERIFY(goTo(onboarding(), OnboardingScreen::hotkey));
        auto* hotkey = page<HotkeyPage>();
        // Test mode replaces the dictating handler with one that only lights the page up.
        QTRY_VERIFY_WITH_TIMEOUT(hotkey->testModeActive(), kWait);

        // Under X11 the alt key acts as the default "option" modifier, so ctrl+alt matches the
        // default hotkey.
        xdotool({"keydown", "ctrl+alt"});
        QTRY_VERIFY(hotkey->hotkeyDetected());
        const QImage lit = screenshots::save(hotkey, "onboarding_3_hotkey_detected_light");
        // The success colour must appear inside the display box, within the given tolerance.
        QVERIFY(screenshots::containsColor(hotkey->displayBox(), lit,
                                           ui::color(ui::ColorRole::success, false), 30));
        xdotool({"keyup", "ctrl+alt"});
        // The highlight goes by itself after a moment.
        QTRY_VERIFY_WITH_TIMEOUT(!hotkey->hotkeyDetected(), 3000);
        QVERIFY(m_logs->has("🎹 HOTKEY DETECTED IN ONBOARDING!"));
        // No speech attempt and no key request: detection on this page never starts a dictation.
        QCOMPARE(m_speech.attemptCount(), 0);
        QCOMPARE(m_rig.backend.requestCount("/api/auth/quillon-key"), 0);

        // The chips change what the host listens for: the old combination no longer fires.
        click(hotkey->modifierChip("option"));
        click(hotkey->modifierChip("shift"));
        // Waits until the page's calls to the host have finished, so the new combination is
        // registered before any key is pressed.
        QTRY_COMPARE(hotkey->pendingHostCalls(), 0);
        const int before = m_logs->count("🎹 HOTKEY DETECTED IN ONBOARDING!");
        xdotool({"key", "ctrl+alt"});
        // 300 ms with no new log line shows the old combination is no longer registered.
        QTest::qWait(300);
        QCOMPARE(m_logs->count("🎹 HOTKEY DETECTED IN ONBOARDING!"), before);
        xdotool({"keydown", "ctrl+shift"});
        QTRY_VERIFY(hotkey->hotkeyDetected());
        xdotool({"keyup", "ctrl+shift"});
        QCOMPARE(m_speech.attemptCount(), 0);

        // Leaving the page puts the dictating handler back.
        QVERIFY(goTo(onboarding(), OnboardingScreen::language));
        QTest::qWait(50);
        xdotool({"keydown", "ctrl+shift"});
        QTRY_VERIFY_WITH_TIMEOUT(m_speech.attemptCount() > 0, kWait);
        xdotool({"keyup", "ctrl+shift"});
    }

    void holdDictationPastesIntoTheTestField() {
        openTestPage(true);
        auto* test = page<HotkeyTestPage>();
        const QString phrase = "hello from onboarding";
        // The peer answers with one final token only after it has received a set amount of audio.
        m_speech.setScript({SpeechStep::afterBytes(3200).tokens({{phrase, true}})});

        xdotool({"keydown", "ctrl+alt"});
        // Hold mode: pressing starts listening and the texts tell the user to release to paste.
        QTRY_VERIFY_WITH_TIMEOUT(test->isListening(), kWait);
        QCOMPARE(test->title()->text(), QString("Listening..."));
        QCOMPARE(test->line()->text(), QString("Speak now, release to paste..."));
        QCOMPARE(test->status()->text(), QString("Press Ctrl+Alt to stop"));
        screenshots::save(test, "onboarding_5_hotkey_test_listening_light");
        // Releasing before audio reaches the peer would end the dictation before the scripted
        // token could be produced.
        QTRY_VERIFY_WITH_TIMEOUT(m_speech.connectionCount() > 0 && !m_speech.lastConnection().sent.isEmpty(),
                                 kWait);
        QTest::qWait(100);  // the preview reaches the host
        xdotool({"keyup", "ctrl+alt"});

        QTRY_COMPARE_WITH_TIMEOUT(test->field()->toPlainText(), phrase, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!test->isListening(), kWait);
        // Once, even after the page has looked at the clipboard.
        QTest::qWait(HotkeyTestPage::clipboardDelayMs * 3);
        QCOMPARE(test->field()->toPlainText(), phrase);
        QCOMPARE(test->title()->text(), QString("It works!"));
        QCOMPARE(test->continueButton()->text(), QString("Continue"));
        screenshots::save(test, "onboarding_5_hotkey_test_passed_light");
    }

    // Focus on another control: the host's paste lands there, so the page fills
    // the phrase in from the clipboard, once.
    void holdDictationElsewhereIsFilledInOnce() {
        openTestPage(true);
        auto* test = page<HotkeyTestPage>();
        const QString phrase = "filled in from the clipboard";
        m_speech.setScript({SpeechStep::afterBytes(3200).tokens({{phrase, true}})});
        // With focus on the button, the host's paste misses the field. The page must fill the
        // phrase in from the clipboard instead.
        test->continueButton()->setFocus();
        QTRY_VERIFY(!test->field()->hasFocus());

        xdotool({"keydown", "ctrl+alt"});
        QTRY_VERIFY_WITH_TIMEOUT(test->isListening(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(m_speech.connectionCount() > 0 && !m_speech.lastConnection().sent.isEmpty(),
                                 kWait);
        QTest::qWait(100);  // the preview reaches the host
        xdotool({"keyup", "ctrl+alt"});

        QTRY_COMPARE_WITH_TIMEOUT(test->field()->toPlainText(), phrase, kWait);
        QTest::qWait(HotkeyTestPage::clipboardDelayMs * 3);
        QCOMPARE(test->field()->toPlainText(), phrase);
        QCOMPARE(test->title()->text(), QString("It works!"));
    }

    // No home screen exists yet: the test page itself says why a dictation did not start.
    void startFailureIsShownOnTheTestPage() {
        openTestPage(false);
        auto* test = page<HotkeyTestPage>();
        QVERIFY(!test->errorLine()->isVisible());
        // The peer refuses its next 10 connections with status 503, so starting a dictation fails.
        m_speech.refuseConnections(10, 503);
        // Toggle mode: one tap is enough to start.
        xdotool({"key", "ctrl+alt"});
        QTRY_VERIFY_WITH_TIMEOUT(test->errorLine()->isVisible(), kWait);
        QVERIFY(!test->errorLine()->text().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!test->isListening(), kWait);
        // There is no home screen yet, so the error stays on the test page and the root does not
        // move.
        QCOMPARE(m_root->screen(), Screen::onboarding);
        screenshots::save(test, "onboarding_5_hotkey_test_start_failed_light");
    }

    void toggleDictationTypesLiveAndClears() {
        openTestPage(false);
        auto* test = page<HotkeyTestPage>();
        QCOMPARE(test->line()->text(), QString("Click the text field, press Ctrl+Alt, and speak"));
        // Two final tokens, the second only after more audio. The field grows while the page is
        // still listening.
        m_speech.setScript({SpeechStep::afterBytes(3200).tokens({{"typed", true}}),
                            SpeechStep::afterBytes(16000).tokens({{" live", true}})});

        xdotool({"key", "ctrl+alt"});
        QTRY_VERIFY_WITH_TIMEOUT(test->isListening(), kWait);
        QCOMPARE(test->line()->text(), QString("Speak now..."));
        QTRY_COMPARE_WITH_TIMEOUT(test->field()->toPlainText(), QString("typed"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(test->field()->toPlainText(), QString("typed live"), kWait);
        QVERIFY(test->isListening());
        QCOMPARE(test->title()->text(), QString("It works!"));

        // A second tap stops toggle-mode dictation.
        xdotool({"key", "ctrl+alt"});
        QTRY_VERIFY_WITH_TIMEOUT(!test->isListening(), kWait);
        // Waiting past the clipboard delay shows nothing is pasted a second time after stopping.
        QTest::qWait(HotkeyTestPage::clipboardDelayMs * 2);
        QCOMPARE(test->field()->toPlainText(), QString("typed live"));

        // Clearing the field puts the page back into its untried state: title "Try It Out" and
        // "Skip Test".
        click(test->clearButton());
        QCOMPARE(test->field()->toPlainText(), QString());
        QCOMPARE(test->title()->text(), QString("Try It Out"));
        QCOMPARE(test->continueButton()->text(), QString("Skip Test"));
        QVERIFY(test->changeHotkeyButton()->isVisible());

        // "Change Hotkey" lands on the recording-mode page; one more Back reaches the hotkey page.
        click(test->changeHotkeyButton());
        QTRY_COMPARE(onboarding()->currentPage(), int(OnboardingScreen::recordingMode));
        click(onboarding()->backButton());
        QTRY_COMPARE(onboarding()->currentPage(), int(OnboardingScreen::hotkey));
    }
};

QTEST_MAIN(TestOnboardingFlow)
#include "test_onboarding_flow.moc"
