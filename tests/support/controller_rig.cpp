#include "tests/support/controller_rig.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include "app/platform/file_audio_recorder.h"
#include "tests/support/coro_wait.h"

namespace testsupport {

std::unique_ptr<TranscriptionService> offlineTranscription() {
    TranscriptionServiceSetup setup;
    setup.recorder = std::make_unique<FileAudioRecorder>(QStringLiteral("/nonexistent.wav"));
    setup.backendBaseUrl = QStringLiteral("http://127.0.0.1:9");
    setup.speechServiceUrl = QStringLiteral("ws://127.0.0.1:9/transcribe-websocket");
    return std::make_unique<TranscriptionService>(std::move(setup));
}

std::unique_ptr<TranscriptionService> peerTranscription(
    const QString& audioPath, const QString& backendUrl, const QString& speechUrl,
    const std::function<void(TranscriptionTimings&)>& tune) {
    TranscriptionServiceSetup setup;
    setup.recorder = std::make_unique<FileAudioRecorder>(audioPath);
    setup.backendBaseUrl = backendUrl;
    setup.speechServiceUrl = speechUrl;
    setup.timings.connectAttemptMs = 3000;
    setup.timings.backoffBaseMs = {10, 10, 10, 10, 10};
    setup.timings.closeWaitMs = 3000;
    if (tune) tune(setup.timings);
    return std::make_unique<TranscriptionService>(std::move(setup));
}

DictationServiceSetup controllerSetup(SecureStore& store, AuthService& auth, PostProcessModesService& modes,
                                      DesktopPreferencesSyncService& sync) {
    DictationServiceSetup setup;
    setup.storage = &store;
    setup.auth = &auth;
    setup.modes = &modes;
    setup.preferencesSync = &sync;
    setup.transcriptionFactory = &offlineTranscription;
    setup.permissionGraceMs = 10;
    // A failed take is transcribed again only where a test asks for it: its retries would
    // outlive the test.
    setup.recoverTakes = false;
    return setup;
}

void stopAndRelease(std::unique_ptr<DictationService>& controller, int timeoutMs) {
    if (!controller) return;
    if (controller->isRecording() || controller->isStarting()) testing::run(controller->stop());
    const bool settled = QTest::qWaitFor(
        [&controller] { return !controller->hasStartRunning() && !controller->isStopping(); }, timeoutMs);
    Q_UNUSED(settled);
    // Host calls already under way (a mode hotkey registration after a catalogue
    // change, an overlay update) finish while the controller is still there: each
    // hop is one queued event, and a round delivers everything queued so far.
    for (int round = 0; round < 50; ++round) QCoreApplication::sendPostedEvents();
    controller.reset();
    // A take's file is made on a worker: done before the test's folders go.
    QThreadPool::globalInstance()->waitForDone();
}

ControllerRig::ControllerRig() : setup(controllerSetup(store, auth, catalogue, sync)) {
    setup.billing = &billing;
    setup.takesFolder = runtime.path() + QStringLiteral("/quillon/takes");
    setup.history = &history;
    // Tests of single streams count the connections: a failed take is transcribed
    // again only where a test asks for it.
    setup.recoverTakes = false;
    setup.recoveryPollMs = 50;
    setup.recoveryOutageLimitMs = 20000;
    setup.recoveryBackoffMs = {50, 100, 200};
}

ControllerRig::~ControllerRig() {
    release();
}

DictationService& ControllerRig::build() {
    release();
    controller = std::make_unique<DictationService>(setup);
    return *controller;
}

}  // namespace testsupport
