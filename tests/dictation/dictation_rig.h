#pragma once

// The controller under test with the real streaming client, a scripted host
// and the local backend and speech peers, shared by the dictation tests.

#include <QTemporaryDir>

#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/network/connectivity_service.h"
#include "app/services/network/dns_resolver.h"
#include "app/utils/async.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/speech_service_peer.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"
#include "tests/support/pcm_fixture.h"
#include "tests/support/scripted_host.h"

namespace dictationtest {

using peers::SpeechStep;
using testsupport::ScriptedHost;

constexpr int kWait = 15000;
const QString retryMessage = QStringLiteral(
    "Failed to start recording. Check your connection and press the hotkey again — the app has reset itself "
    "for the retry.");

// A reachability check whose answer the test decides, and that can be made to wait.
class ScriptedConnectivity : public ConnectivityService {
public:
    struct State {
        ConnectionIssue issue = ConnectionIssue::none;
        bool gated = false;
        int checks = 0;
        int resets = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    ~ScriptedConnectivity() override { state->gated = false; }

    QCoro::Task<ConnectionCheckResult> checkAll() override { return answer(state); }
    void reset() override { ++state->resets; }

private:
    static QCoro::Task<ConnectionCheckResult> answer(std::shared_ptr<State> state) {
        ++state->checks;
        while (state->gated) co_await delay(5);
        co_return ConnectionCheckResult{state->issue};
    }
};

class CountingDnsResolver : public DnsResolver {
public:
    int resets = 0;
    void reset() override { ++resets; }
};

// Whether the preview has shown this text (trimmed, as it is drawn).
inline bool previewed(const ScriptedHost& host, const QString& text) {
    for (const auto& call : host.callsOf("updateTranscriptPreview")) {
        if (call.arguments.value("text").toString().trimmed() == text) return true;
    }
    return false;
}

inline BillingData usage(qint64 used, qint64 allowance) {
    BillingData data;
    data.maxAllowedSeconds = allowance;
    data.currentMonthUsageSeconds = used;
    return data;
}

// The shared controller rig with the peers' streaming client, a reachability
// check and DNS the test controls, and counters for the screens' notifications.
struct Rig : testsupport::ControllerRig {
    MessageCapture logs;
    ScriptedHost host;
    ScriptedConnectivity connectivity;
    CountingDnsResolver dns;
    peers::BackendPeer backend;
    peers::SpeechServicePeer speech;
    QTemporaryDir dir;
    QByteArray pcm;
    QString audioPath;
    int silenceMs = 30000;
    int checkLimitMs = 20000;
    // Adjusts the streaming client's limits for the next sessions.
    std::function<void(TranscriptionTimings&)> tuneTimings;
    int started = 0;
    int stopped = 0;
    int noTime = 0;
    QStringList errors;
    QStringList notices;

    Rig() {
        backend.listen();
        speech.listen();
        auth.setUser(UserProfile{"sub-1", QString("Ada"), QString("ada@example.com")});
        setAudio(testpcm::pattern(16000 * 3));  // three seconds of loud audio
    }

    // The session ends while the peers and the host are still there.
    ~Rig() override {
        // The user lets go of the keys: pastes still waiting for them are done.
        host.setModifiersHeld(false);
        release(kWait);
    }

    void setAudio(const QByteArray& samples) {
        pcm = samples;
        audioPath = testpcm::write(dir, samples);
    }

    // Another recorder than the audio file (say, the microphone) for every session.
    std::function<std::unique_ptr<AudioRecorder>()> makeRecorder;

    std::unique_ptr<TranscriptionService> newTranscription() {
        auto client = testsupport::peerTranscription(audioPath, backend.baseUrl(), speech.url().toString(),
                                                     tuneTimings);
        if (makeRecorder) client->useRecorder(makeRecorder());
        return client;
    }

    bool initialize() {
        setup.connectivity = &connectivity;
        setup.dnsResolver = &dns;
        setup.transcriptionFactory = [this] { return newTranscription(); };
        setup.silenceTimeoutMs = silenceMs;
        setup.connectionCheckLimitMs = checkLimitMs;
        DictationService& service = build();
        service.onRecordingStarted = [this] { ++started; };
        service.onRecordingStopped = [this] { ++stopped; };
        service.onNoTimeRemaining = [this] { ++noTime; };
        service.onError = [this](QString message) { errors.append(message); };
        service.onNotice = [this](QString message) { notices.append(message); };
        const bool ok = testing::run(service.initialize()).value.has_value();
        host.clear();
        return ok;
    }

    bool idle() const { return !controller->isRecording() && !controller->isStarting(); }
    QString log() const { return logs.all(); }
};

// The overlay turned to its red error state with this line.
inline bool redOverlayShown(const ScriptedHost& host, const QString& message) {
    for (const auto& call : host.callsOf("setOverlayStyle")) {
        if (call.arguments.value("colorHex").toString() == "#FF3B30" &&
            call.arguments.value("label").toString() == message)
            return true;
    }
    return false;
}

}  // namespace dictationtest
