// Time from a hotkey press arriving at the app to the first audio byte at the
// speech service, against the local peers with no delays of their own: the
// app's own start-up overhead (reachability check, permission query, opening
// the recorder, the temporary key, the WebSocket handshake, the configuration
// and the flush of buffered audio).
//
// Run inside the test session: scripts/with-test-session.sh build/bench/engine/bench_press_to_first_audio
// [runs]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "app/platform/file_audio_recorder.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/connectivity_service.h"
#include "app/services/network/dns_resolver.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/speech_service_peer.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/pcm_fixture.h"
#include "tests/support/scripted_host.h"

namespace {

// Runs the event loop until `done` holds, sleeping while nothing happens as the
// app's own loop does (a busy loop would keep a core from the app's other
// threads). QTest::qWaitFor sleeps 10 ms between rounds, which would swamp
// what this program measures.
template <typename Done>
bool spinUntil(Done done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;  // the loop wakes at least this often to look at the time
    wake.start(50);
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The peers answer a request in well under a millisecond; their handling time
// is measured from their own signals and subtracted below.
struct Run {
    double pressToFirstAudioMs = 0;
    double peerHandshakeMs = 0;
};

// The app's own milestones, stamped from its log lines as they are printed.
struct Milestones {
    QElapsedTimer* clock = nullptr;
    qint64 checkStarted = -1;
    qint64 checkPassed = -1;
    qint64 keyRequested = -1;
    qint64 keyReceived = -1;
};
Milestones milestones;

void stampMilestones(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (!milestones.clock || !milestones.clock->isValid()) return;
    const qint64 now = milestones.clock->nsecsElapsed();
    if (milestones.checkPassed < 0 && message.contains(QStringLiteral("all checks passed")))
        milestones.checkPassed = now;
    if (milestones.checkStarted < 0 && message.contains(QStringLiteral("starting checkAll")))
        milestones.checkStarted = now;
    if (milestones.keyRequested < 0 && message.contains(QStringLiteral("Requesting temporary key")))
        milestones.keyRequested = now;
    if (milestones.keyReceived < 0 && message.contains(QStringLiteral("Temporary key received")))
        milestones.keyReceived = now;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    if (!qEnvironmentVariableIsSet("BENCH_VERBOSE")) qInstallMessageHandler(stampMilestones);

    peers::BackendPeer backend;
    peers::SpeechServicePeer speech;
    backend.listen();
    speech.listen();
    // Every service, the reachability check included, talks to the peers.
    qputenv("QUILLON_BACKEND_URL", backend.baseUrl().toUtf8());
    qputenv("QUILLON_SPEECH_URL", speech.url().toString().toUtf8());
    testsupport::ScriptedHost host;
    ConnectivityService connectivity;
    DnsResolver dns;
    QTemporaryDir dir;
    const QString audioPath = testpcm::write(dir, testpcm::pattern(16000 * 2));
    // The controller on the shared rig; the streaming client keeps its product timings.
    testsupport::ControllerRig rig;
    rig.auth.setUser(UserProfile{"sub-bench", QString("Bench"), QString("bench@example.com")});
    rig.setup.permissionGraceMs = 1000;
    rig.setup.connectivity = &connectivity;
    rig.setup.dnsResolver = &dns;
    rig.setup.transcriptionFactory = [&] {
        TranscriptionServiceSetup t;
        t.recorder = std::make_unique<FileAudioRecorder>(audioPath);
        t.backendBaseUrl = backend.baseUrl();
        t.speechServiceUrl = speech.url().toString();
        return std::make_unique<TranscriptionService>(std::move(t));
    };
    DictationService& service = rig.build();
    if (!testing::run(service.initialize()).value) {
        std::fprintf(stderr, "initialize failed\n");
        return 1;
    }

    std::vector<double> totals;
    std::vector<double> appOnly;
    std::vector<double> toConfig;
    std::vector<double> toCheckStart, toKeyAsked, toProbe, toCheck, toKeyRequest, toKey, toUpgrade;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        milestones = Milestones{&clock};
        qint64 probeAt = -1;
        qint64 keyRequestAt = -1;
        qint64 attemptAt = -1;
        qint64 connectedAt = -1;
        qint64 firstAudioAt = -1;
        qint64 configAt = -1;
        auto g = QObject::connect(&speech, &peers::SpeechServicePeer::configReceived,
                                  [&](int, const QJsonObject&) {
                                      if (configAt < 0) configAt = clock.nsecsElapsed();
                                  });
        auto a = QObject::connect(&speech, &peers::SpeechServicePeer::connectionAttempted, [&](int) {
            if (attemptAt < 0) attemptAt = clock.nsecsElapsed();
        });
        auto c = QObject::connect(&speech, &peers::SpeechServicePeer::clientConnected, [&](int) {
            if (connectedAt < 0) connectedAt = clock.nsecsElapsed();
        });
        auto f = QObject::connect(&speech, &peers::SpeechServicePeer::audioReceived, [&](int, qint64) {
            if (firstAudioAt < 0) firstAudioAt = clock.nsecsElapsed();
        });
        auto r = QObject::connect(
            &backend, &peers::BackendPeer::requestReceived, [&](const QString& method, const QString& path) {
                if (probeAt < 0 && method == QStringLiteral("GET") && path == QStringLiteral("/"))
                    probeAt = clock.nsecsElapsed();
                if (keyRequestAt < 0 && path == QStringLiteral("/api/auth/quillon-key"))
                    keyRequestAt = clock.nsecsElapsed();
            });
        clock.start();
        host.send(QStringLiteral("onHotkeyPressed"));
        if (!spinUntil([&] { return firstAudioAt >= 0; }, 10000)) {
            std::fprintf(stderr, "run %d: no audio arrived\n", i);
            return 1;
        }
        QObject::disconnect(a);
        QObject::disconnect(c);
        QObject::disconnect(f);
        QObject::disconnect(g);
        QObject::disconnect(r);
        milestones.clock = nullptr;
        toCheckStart.push_back(double(milestones.checkStarted) / 1e6);
        toKeyAsked.push_back(double(milestones.keyRequested) / 1e6);
        toProbe.push_back(double(probeAt) / 1e6);
        toCheck.push_back(double(milestones.checkPassed) / 1e6);
        toKeyRequest.push_back(double(keyRequestAt) / 1e6);
        toKey.push_back(double(milestones.keyReceived) / 1e6);
        toUpgrade.push_back(double(attemptAt) / 1e6);
        host.send(QStringLiteral("onHotkeyPressed"));  // toggle mode: the second press stops
        if (!spinUntil([&] { return !service.isRecording() && !service.isStarting(); }, 10000)) {
            std::fprintf(stderr, "run %d: the dictation did not stop\n", i);
            return 1;
        }
        QTest::qWait(50);

        const double total = double(firstAudioAt) / 1e6;
        // The peer's own part: from the upgrade request reaching it to the handshake being done.
        const double peerPart =
            attemptAt >= 0 && connectedAt >= attemptAt ? double(connectedAt - attemptAt) / 1e6 : 0;
        toConfig.push_back(double(configAt) / 1e6);
        totals.push_back(total);
        appOnly.push_back(total - peerPart);
    }

    // The same press while the previous dictation still waits for its last words (the service
    // finalises 1 s after the end of the audio): the new dictation must not wait for it.
    speech.setEndOfAudioDelay(1000);
    std::vector<double> overlapped;
    for (int i = 0; i < runs; ++i) {
        const int first = speech.connectionCount();
        host.send(QStringLiteral("onHotkeyPressed"));
        if (!spinUntil(
                [&] { return speech.connectionCount() > first && speech.lastConnection().audioBytes > 0; },
                10000)) {
            std::fprintf(stderr, "overlap run %d: the first dictation got no audio\n", i);
            return 1;
        }
        host.send(QStringLiteral("onHotkeyPressed"));  // stops A, which now waits for its last words
        if (!spinUntil([&] { return !service.isRecording() && service.isStopping(); }, 10000)) {
            std::fprintf(stderr, "overlap run %d: the first dictation did not stop\n", i);
            return 1;
        }
        const int second = speech.connectionCount();
        QElapsedTimer clock;
        qint64 firstAudioAt = -1;
        auto f = QObject::connect(&speech, &peers::SpeechServicePeer::audioReceived, [&](int index, qint64) {
            if (index >= second && firstAudioAt < 0) firstAudioAt = clock.nsecsElapsed();
        });
        clock.start();
        host.send(QStringLiteral("onHotkeyPressed"));
        const bool arrived = spinUntil([&] { return firstAudioAt >= 0; }, 10000);
        QObject::disconnect(f);
        if (!arrived) {
            std::fprintf(stderr, "overlap run %d: no audio of the second dictation arrived\n", i);
            return 1;
        }
        const bool stillFinalising = service.isStopping();
        host.send(QStringLiteral("onHotkeyPressed"));
        if (!spinUntil(
                [&] { return !service.isRecording() && !service.isStarting() && !service.isStopping(); },
                15000)) {
            std::fprintf(stderr, "overlap run %d: the dictations did not finish\n", i);
            return 1;
        }
        if (!stillFinalising) std::fprintf(stderr, "overlap run %d: A had already finished\n", i);
        overlapped.push_back(double(firstAudioAt) / 1e6);
        QTest::qWait(50);
    }

    std::printf("press -> first audio byte at the speech service, %d runs (ms)\n", runs);
    std::printf("  total         median %.2f  p90 %.2f  min %.2f\n", percentile(totals, 0.5),
                percentile(totals, 0.9), *std::min_element(totals.begin(), totals.end()));
    std::printf("  press -> configuration at the service  median %.2f  p90 %.2f\n", percentile(toConfig, 0.5),
                percentile(toConfig, 0.9));
    const auto phase = [](const char* name, const std::vector<double>& at) {
        std::printf("    press -> %-34s median %.2f  p90 %.2f\n", name, percentile(at, 0.5),
                    percentile(at, 0.9));
    };
    phase("reachability check started", toCheckStart);
    phase("probe request at the backend", toProbe);
    phase("reachability check passed", toCheck);
    phase("key requested", toKeyAsked);
    phase("key request at the backend", toKeyRequest);
    phase("key received", toKey);
    phase("WebSocket upgrade at the service", toUpgrade);
    std::printf("  (the first audio waits for the recorder's first 20 ms chunk)\n");
    std::printf("  app overhead  median %.2f  p90 %.2f  min %.2f  (peer handshake time subtracted)\n",
                percentile(appOnly, 0.5), percentile(appOnly, 0.9),
                *std::min_element(appOnly.begin(), appOnly.end()));
    std::printf("press of B -> B's first audio byte while A still finalises (1 s), %d runs (ms)\n", runs);
    std::printf("  total         median %.2f  p90 %.2f  max %.2f\n", percentile(overlapped, 0.5),
                percentile(overlapped, 0.9), *std::max_element(overlapped.begin(), overlapped.end()));
    return 0;
}
