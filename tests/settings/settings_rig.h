#pragma once

#include <QApplication>
#include <QTest>
#include <memory>

#include "app/main/app_services.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/backend_http_client.h"
#include "bridge/in_process_messenger.h"
#include "host/app_delegate.h"
#include "tests/peers/backend_peer.h"
#include "tests/support/controller_rig.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/message_capture.h"
#include "tests/support/scripted_host.h"

// The services a settings page works with, for real: the in-memory store,
// the mode catalogue and preference sync against the backend peer, the
// session controller, and the host's own logic at the other end of the
// bridge channel. The host's platform is supplied by the test (fake or X11).
struct SettingsRig {
    peers::BackendPeer backend;
    std::unique_ptr<MemorySecureStore> store;
    std::unique_ptr<AuthService> auth;
    std::unique_ptr<BoundedHttpClient> http;
    std::unique_ptr<PostProcessModesService> modes;
    std::unique_ptr<DesktopPreferencesSyncService> sync;
    std::unique_ptr<DictationService> dictation;
    std::unique_ptr<host::AppDelegate> host;
    std::unique_ptr<bridge::InProcessMessenger> appEnd;
    std::unique_ptr<bridge::InProcessMessenger> hostEnd;

    bool listen() { return backend.listen(); }

    using AuthFactory = std::function<std::unique_ptr<AuthService>(MemorySecureStore* store)>;

    // Without a factory nobody is signed in.
    void start(host::HostPlatform platform, AuthFactory makeAuth = {}) {
        store = std::make_unique<MemorySecureStore>();
        if (makeAuth) {
            auth = makeAuth(store.get());
        } else {
            AuthServiceSetup authSetup;
            authSetup.store = store.get();
            authSetup.backendBaseUrl = backend.baseUrl();
            auth = std::make_unique<AuthService>(std::move(authSetup));
        }
        host = std::make_unique<host::AppDelegate>(platform);
        std::tie(appEnd, hostEnd) = bridge::InProcessMessenger::createPair();
        host->applicationDidFinishLaunching(hostEnd.get());
        TextInjector::resetForTesting();
        TextInjector::attachMessenger(appEnd.get());
        TextInjector::init();

        http = buildBoundedHttpClient();
        PostProcessModesSetup modesSetup;
        modesSetup.storage = store.get();
        modesSetup.httpClient = http.get();
        modesSetup.backendBaseUrl = backend.baseUrl();
        modes = std::make_unique<PostProcessModesService>(modesSetup);
        sync = std::make_unique<DesktopPreferencesSyncService>(backend.baseUrl());

        dictation =
            std::make_unique<DictationService>(testsupport::controllerSetup(*store, *auth, *modes, *sync));
    }

    AppServices services() { return {*store, *auth, *dictation}; }

    void stop() {
        // Let the last bridge calls settle before the ends go away.
        QTest::qWait(50);
        dictation.reset();
        TextInjector::resetForTesting();
        host.reset();
        modes.reset();
        sync.reset();
        http.reset();
        auth.reset();
        store.reset();
    }
};
