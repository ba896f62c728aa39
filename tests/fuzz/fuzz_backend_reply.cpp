// One backend reply body, served over loopback HTTP to the real service that
// reads it, so the whole path runs: the request, the wait, the reader, and
// what the service derives from the result. Built once per reader
// (QUILLON_FUZZ_REPLY picks it).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/global/duration_format.h"
#include "app/platform/file_audio_recorder.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/accounts/usage_history_service.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/modes/post_process_runner.h"
#include "app/services/network/backend_http_client.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/platform/http_responder.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"

// Serves each fuzz input as the body of a status-200 reply on a fixed path of a loopback HTTP
// responder, then drives one backend-reading service against it and checks what it derives.
// QUILLON_FUZZ_REPLY, compared with the numbers defined here, picks at compile time which
// readReply is built, and any other value stops the build. LLVMFuzzerInitialize must run before
// any input, since it creates the responder that baseUrl and serve dereference. Each service is
// built on the first input and reused for all later ones, so anything it keeps carries over
// between inputs.
#define BILLING 1
#define USAGE 2
#define MODES 3
#define PREFERENCES 4
#define KEY 5
#define POSTPROCESS 6

namespace {

// Null until LLVMFuzzerInitialize creates it; it is never freed.
HttpResponder* responder = nullptr;

QString baseUrl() {
    return responder->url(QString()).toString();
}

// Every reader calls this before its request, so the service fetches this input's bytes rather
// than the previous one's.
void serve(const QByteArray& path, const QByteArray& body) {
    responder->route(path, HttpResponder::Reply{200, body, {}, 0, false});
}

#if QUILLON_FUZZ_REPLY == BILLING
void readReply(const QByteArray& body) {
    serve("/api/users/userdata", body);
    // The lambda runs only on the first input; later inputs reuse the same service and client.
    static BillingService* service = [] {
        BillingServiceSetup setup;
        setup.httpClient = std::make_unique<BoundedHttpClient>();
        setup.baseUrl = baseUrl();
        setup.throttleMs = 0;
        return new BillingService(std::move(setup));
    }();
    const auto data = testing::run(service->fetchBillingData(QStringLiteral("sub")));
    // The outer value is present only if the run finished without throwing; the inner optional may
    // still be empty when the body was not accepted.
    fuzzing::require(data.value.has_value(), "a billing fetch never throws");
    // Each derived getter is called only on an accepted record, so a crash in its arithmetic or
    // formatting surfaces.
    if (const std::optional<BillingData>& billing = *data.value) {
        billing->remainingSeconds();
        billing->canTranscribe();
        billing->usagePercent();
        billing->usageDisplay();
        billing->remainingFormatted();
        billing->usedFormatted();
        billing->maxFormatted();
    }
}
#elif QUILLON_FUZZ_REPLY == USAGE
void readReply(const QByteArray& body) {
    serve("/api/transcripts/usage-history", body);
    static UsageHistoryService* service =
        new UsageHistoryService(std::make_unique<BoundedHttpClient>(), baseUrl());
    const auto data = testing::run(service->fetchUsageHistory(QStringLiteral("sub")));
    fuzzing::require(data.value.has_value(), "a usage fetch never throws");
    if (const std::optional<UsageHistoryData>& history = *data.value) {
        formatDurationFromSeconds(history->totalSeconds());
        // Every day's total goes through the same formatter as the overall total.
        for (const auto& [day, seconds] : history->dailyUsage()) formatDurationFromSeconds(seconds);
    }
}
#elif QUILLON_FUZZ_REPLY == MODES
void readReply(const QByteArray& body) {
    serve("/api/postprocess/modes", body);
    static MemorySecureStore* store = new MemorySecureStore;
    static BoundedHttpClient* client = new BoundedHttpClient;
    static PostProcessModesService* service = [] {
        PostProcessModesSetup setup;
        setup.storage = store;
        setup.httpClient = client;
        setup.backendBaseUrl = baseUrl();
        return new PostProcessModesService(setup);
    }();
    const auto modes = testing::run(service->refresh());
    fuzzing::require(modes.value.has_value(), "a refresh never throws");
    // Each returned mode must compare equal after a round trip through its own JSON form.
    for (const PostProcessMode& mode : *modes.value) {
        mode.parseHotkey();
        fuzzing::require(PostProcessMode::fromJson(mode.toJson()) == mode, "a mode survives its JSON form");
    }
    // What the refresh cached is read back at the next start.
    PostProcessModesSetup next;
    next.storage = store;
    next.backendBaseUrl = QStringLiteral("http://127.0.0.1:9");
    PostProcessModesService restarted(next);
    testing::run(restarted.hydrateFromCache());
}
#elif QUILLON_FUZZ_REPLY == PREFERENCES
void readReply(const QByteArray& body) {
    serve("/api/users/desktop-preferences/get", body);
    static DesktopPreferencesSyncService* service = new DesktopPreferencesSyncService(baseUrl());
    const auto preferences = testing::run(service->fetchPreferences(QStringLiteral("sub")));
    fuzzing::require(preferences.value.has_value(), "a preferences fetch never throws");
    if (const auto& record = *preferences.value) {
        // Only languageHints and contextTerms are compared after the round trip.
        const SyncedDesktopPreferences again = SyncedDesktopPreferences::fromJson(record->toJson(QString()));
        fuzzing::require(
            again.languageHints == record->languageHints && again.contextTerms == record->contextTerms,
            "preferences survive their JSON form");
    }
}
#elif QUILLON_FUZZ_REPLY == KEY
void readReply(const QByteArray& body) {
    serve("/api/auth/quillon-key", body);
    // The key request comes after the microphone opens: a short silent file stands in.
    static QTemporaryDir* folder = new QTemporaryDir;
    static TranscriptionService* service = [] {
        // 640 zero bytes are written once, when the service is first built.
        const QString audio = folder->filePath(QStringLiteral("silence.raw"));
        QFile file(audio);
        fuzzing::require(file.open(QIODevice::WriteOnly) && file.write(QByteArray(640, '\0')) == 640,
                         "audio file");
        file.close();
        TranscriptionServiceSetup setup;
        setup.recorder = std::make_unique<FileAudioRecorder>(audio);
        setup.httpClient = std::make_unique<BoundedHttpClient>();
        setup.backendBaseUrl = baseUrl();
        // A closed port: an accepted key ends in refused connections, quickly.
        setup.speechServiceUrl = QStringLiteral("ws://127.0.0.1:9/transcribe-websocket");
        // Zero backoff between attempts and short waits keep one input's start and stop quick.
        setup.timings.backoffBaseMs = {0, 0, 0, 0, 0};
        setup.timings.connectAttemptMs = 2000;
        setup.timings.closeWaitMs = 100;
        setup.timings.reportRequestMs = 100;
        return new TranscriptionService(std::move(setup));
    }();
    // Start, stop and clear run in this order for every input, so the next input starts from a
    // cleared service.
    testing::run(service->start(QStringLiteral("auth")));
    testing::run(service->stop());
    service->clear();
}
#elif QUILLON_FUZZ_REPLY == POSTPROCESS
void readReply(const QByteArray& body) {
    serve("/api/postprocess/run", body);
    static BoundedHttpClient* client = new BoundedHttpClient;
    static PostProcessRunner* runner = [] {
        PostProcessRunnerSetup setup;
        setup.httpClient = client;
        setup.backendBaseUrl = baseUrl();
        return new PostProcessRunner(setup);
    }();
    // The result is ignored; only a crash or a failed require in the run counts.
    testing::run(runner->run(QStringLiteral("mode"), QStringLiteral("sub"), QStringLiteral("hello")));
}
#else
#error "QUILLON_FUZZ_REPLY names no reader"
#endif

}  // namespace

// Runs once before any input: it sets up fuzzing, then requires that the responder is listening.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzing::initialize(argc, argv);
    responder = new HttpResponder;
    fuzzing::require(responder->isListening(), "loopback responder");
    return 0;
}

// Turns the raw input into bytes for the reader chosen at build time, and always returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    readReply(fuzzing::bytes(data, size));
    return 0;
}
