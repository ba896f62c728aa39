#pragma once

#include <QApplication>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>

#include "app/main/app_services.h"
#include "app/screens/home/home_screen.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/accounts/usage_history_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/backend_http_client.h"
#include "app/services/network/connectivity_service.h"
#include "bridge/in_process_messenger.h"
#include "host/app_delegate.h"
#include "host/platform/fake/fake_platform.h"
#include "tests/peers/speech_service_peer.h"
#include "tests/shell/sign_in_rig.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/pcm_fixture.h"

// The home screen with the real services: a user signed in through the
// OpenID provider peer, billing, modes, usage history and the session
// controller against the backend and speech peers, and the host's own logic
// (fake keyboard, trust and updater) at the other end of the bridge channel.
struct HomeRig {
    SignInRig signIn;
    peers::SpeechServicePeer speech;
    QTemporaryDir audioDir;
    QTemporaryDir takes;
    QString audioPath;

    // Lives for the whole test case: one real sign-in.
    MemorySecureStore store;
    std::unique_ptr<AuthService> auth;

    // Per test.
    std::unique_ptr<host::FakePlatform> platform;
    std::unique_ptr<host::AppDelegate> host;
    std::unique_ptr<bridge::InProcessMessenger> appEnd;
    std::unique_ptr<bridge::InProcessMessenger> hostEnd;
    std::unique_ptr<BoundedHttpClient> modesHttp;
    std::unique_ptr<PostProcessModesService> modes;
    std::unique_ptr<DesktopPreferencesSyncService> sync;
    std::unique_ptr<BillingService> billing;
    std::unique_ptr<ConnectivityService> connectivity;
    std::unique_ptr<UsageHistoryService> usageHistory;
    std::unique_ptr<DictationService> dictation;
    QList<QUrl> openedUrls;
    std::unique_ptr<QStackedWidget> window;
    QPointer<HomeScreen> home;
    int logouts = 0;

    peers::BackendPeer& backend() { return signIn.backend; }
    QString sub() const { return auth->user() ? auth->user()->sub : QString(); }

    bool start(QString* error) {
        if (!signIn.start(error)) return false;
        if (!speech.listen()) {
            *error = speech.errorString();
            return false;
        }
        // Ten seconds of audio: a dictation lasts until the test stops it.
        audioPath = testpcm::write(audioDir, testpcm::pattern(16000 * 10));
        return true;
    }

    bool signInUser() {
        signIn.reset();
        auth = signIn.newAuth(&store);
        return testing::run(auth->login()).value.value_or(false);
    }

    // The host and services of one test; `trusted` is the accessibility permission.
    void setUp(bool trusted = true, const QString& sessionLimitations = {}) {
        platform = std::make_unique<host::FakePlatform>();
        platform->trusted = trusted;
        platform->sessionLimitations = sessionLimitations;
        host = std::make_unique<host::AppDelegate>(platform->platform());
        std::tie(appEnd, hostEnd) = bridge::InProcessMessenger::createPair();
        host->applicationDidFinishLaunching(hostEnd.get());
        TextInjector::resetForTesting();
        TextInjector::attachMessenger(appEnd.get());
        TextInjector::init();

        const QString backendUrl = backend().baseUrl();
        modesHttp = buildBoundedHttpClient();
        PostProcessModesSetup modesSetup;
        modesSetup.storage = &store;
        modesSetup.httpClient = modesHttp.get();
        modesSetup.backendBaseUrl = backendUrl;
        modes = std::make_unique<PostProcessModesService>(modesSetup);
        sync = std::make_unique<DesktopPreferencesSyncService>(backendUrl);
        BillingServiceSetup billingSetup;
        billingSetup.baseUrl = backendUrl;
        // Every load asks the backend, so a test sees each one.
        billingSetup.throttleMs = 0;
        billingSetup.urlOpener = [this](const QUrl& url) {
            openedUrls << url;
            return true;
        };
        billing = std::make_unique<BillingService>(std::move(billingSetup));
        ConnectivitySetup connectivitySetup;
        connectivitySetup.backendBaseUrl = [backendUrl] { return backendUrl; };
        const QString speechUrl = speech.url().toString();
        connectivitySetup.speechServiceUrl = [speechUrl] { return speechUrl; };
        connectivity = std::make_unique<ConnectivityService>(connectivitySetup);
        usageHistory = std::make_unique<UsageHistoryService>(buildBoundedHttpClient(), backendUrl);

        DictationServiceSetup setup;
        setup.storage = &store;
        setup.auth = auth.get();
        setup.billing = billing.get();
        setup.connectivity = connectivity.get();
        setup.modes = modes.get();
        setup.preferencesSync = sync.get();
        setup.permissionGraceMs = 10;
        // Screens, not recovery: a failed take is not transcribed again here (its retries would
        // outlive the test).
        setup.recoverTakes = false;
        setup.takesFolder = takes.path();
        const QString audio = audioPath;
        setup.transcriptionFactory = [audio, backendUrl, speechUrl] {
            return testsupport::peerTranscription(audio, backendUrl, speechUrl);
        };
        dictation = std::make_unique<DictationService>(std::move(setup));
        testing::run(dictation->initialize());
        openedUrls.clear();
        logouts = 0;
    }

    HomeScreenSetup homeSetup() {
        HomeScreenSetup setup;
        setup.billing = billing.get();
        setup.modes = modes.get();
        setup.usageHistory = usageHistory.get();
        setup.billingRetryMs = 100;
        setup.permissionRetryMs = 100;
        return setup;
    }

    AppServices services() { return {store, *auth, *dictation}; }

    // The home screen in a window of its own, on a stack that pushed pages go on.
    HomeScreen* open() {
        window = std::make_unique<QStackedWidget>();
        window->resize(480, 720);
        home = new HomeScreen(
            services(), [this] { ++logouts; }, {}, homeSetup());
        window->addWidget(home);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        return home;
    }

    // Loaded and on screen: a new usage card is shown by its layout one event later.
    bool billingLoaded() const {
        return home && !home->isLoadingBilling() && (!home->usageCard() || home->usageCard()->isVisible());
    }

    void tearDown() {
        window.reset();
        testsupport::stopAndRelease(dictation, 15000);
        // Let the last bridge calls settle before the ends go away.
        QTest::qWait(50);
        TextInjector::resetForTesting();
        host.reset();
        usageHistory.reset();
        connectivity.reset();
        billing.reset();
        sync.reset();
        modes.reset();
        modesHttp.reset();
        platform.reset();
        backend().clearFaults();
    }
};
