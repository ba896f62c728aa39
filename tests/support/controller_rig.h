#pragma once

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/history/dictation_history.h"
#include "app/services/modes/post_process_modes_service.h"
#include "tests/support/memory_secure_store.h"

namespace testsupport {

// A streaming client that reaches nothing (port 9 is closed): for controllers
// that never start a dictation.
std::unique_ptr<TranscriptionService> offlineTranscription();

// A streaming client for the local peers that plays `audioPath`, with short
// waits between connection attempts.
std::unique_ptr<TranscriptionService> peerTranscription(
    const QString& audioPath, const QString& backendUrl, const QString& speechUrl,
    const std::function<void(TranscriptionTimings&)>& tune = {});

// The session controller's wiring for tests: the given store, account, mode
// catalogue and preference sync, an offline streaming client and a short
// pause after the permission request. Billing, reachability and DNS stay the
// process defaults unless the caller sets them.
DictationServiceSetup controllerSetup(SecureStore& store, AuthService& auth, PostProcessModesService& modes,
                                      DesktopPreferencesSyncService& sync);

// Lets a running session end, and host calls under way finish, before the
// controller and its collaborators go away.
void stopAndRelease(std::unique_ptr<DictationService>& controller, int timeoutMs);

// The session controller on real local collaborators, as every controller
// test and the press-to-audio bench build it. `setup` points at the members
// until a test points it elsewhere (its own catalogue, reachability, a
// rewrite runner, the peers' streaming client); build() then makes the
// controller from it.
struct ControllerRig {
    // The takes' folder, the test's own (the runtime folder is shared with the other tests).
    QTemporaryDir runtime;
    MemorySecureStore store;
    AuthService auth;
    BillingService billing;
    PostProcessModesService catalogue{&store};
    DesktopPreferencesSyncService sync;
    // The delivered dictations, in the test's own folder, retention kept in `store`.
    DictationHistory history{runtime.path() + QStringLiteral("/data/quillon/history"),
                             [this] { return &store; }};
    DictationServiceSetup setup;
    std::unique_ptr<DictationService> controller;

    ControllerRig();
    virtual ~ControllerRig();
    ControllerRig(const ControllerRig&) = delete;
    ControllerRig& operator=(const ControllerRig&) = delete;

    // A new controller from `setup` (the previous one, if any, is released first).
    DictationService& build();
    void release(int timeoutMs = 10000) { stopAndRelease(controller, timeoutMs); }
};

}  // namespace testsupport
