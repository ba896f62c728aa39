// Time from a hotkey release (hold mode) reaching the app to the final text
// handed to the host, against the local peers, with the speech service
// finalising its last word 0, 100 and 300 ms after the end of the audio. The
// app's own share is the total less the time the service held its answer
// (from the end-of-audio frame reaching it to its "finished").
//
// Run inside the test session: scripts/with-test-session.sh build/bench/engine/bench_release_to_text [runs]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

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

// Runs the event loop until `done` holds (QTest::qWaitFor sleeps 10 ms per round).
template <typename Done>
bool spinUntil(Done done, int timeoutMs) {
    // The timeout is checked only between rounds, so a wait can run past `timeoutMs` by as long as
    // one round of event processing takes.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Takes the vector by value, so sorting leaves the caller's order alone. It picks the nearest rank
// with rounding: with 20 values, p 0.9 gives 0.9 × 19 + 0.5 = 17.6, so index 17; p 0.5 gives 10.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Gives the `text` argument of the latest `updateTranscriptPreview` call, or an empty string when
// there is none, so a freshly cleared host never matches the expected preview.
QString lastPreview(const testsupport::ScriptedHost& host) {
    const auto previews = host.callsOf(QStringLiteral("updateTranscriptPreview"));
    return previews.isEmpty() ? QString()
                              : previews.last().arguments.value(QStringLiteral("text")).toString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Default is 20 runs. A non-numeric or non-positive argument becomes 1 through `atoi` and the
    // `max`.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    // Drops every log message unless BENCH_VERBOSE is set.
    if (!qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    peers::BackendPeer backend;
    peers::SpeechServicePeer speech;
    backend.listen();
    speech.listen();
    // Points the services at the local peers before the rig is built.
    qputenv("QUILLON_BACKEND_URL", backend.baseUrl().toUtf8());
    qputenv("QUILLON_SPEECH_URL", speech.url().toString().toUtf8());
    // The interim " wor" makes the preview read "Hello wor" while recording. The final " world" is
    // sent only at the end of the audio, so the pasted text "Hello world" proves the end-of-audio
    // answer was used.
    speech.setScript({
        peers::SpeechStep::afterBytes(3200).tokens(
            {{QStringLiteral("Hello"), true}, {QStringLiteral(" wor"), false}}),
        peers::SpeechStep::atEnd().tokens({{QStringLiteral(" world"), true}}),
    });
    testsupport::ScriptedHost host;
    ConnectivityService connectivity;
    DnsResolver dns;
    QTemporaryDir dir;
    const QString audioPath = testpcm::write(dir, testpcm::pattern(16000 * 5));
    // The controller on the shared rig; the streaming client keeps its product timings.
    testsupport::ControllerRig rig;
    // Hold mode, so the release itself ends the dictation.
    rig.store.setValue(QStringLiteral("hotkey_hold_mode"), QStringLiteral("true"));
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

    std::printf("hold-mode release -> final text handed to the host, %d runs per delay (ms)\n", runs);
    // Each delay is how long the speech peer holds its end-of-audio answer.
    for (const int delayMs : {0, 100, 300}) {
        speech.setEndOfAudioDelay(delayMs);
        std::vector<double> totals;
        std::vector<double> appShare;
        for (int i = 0; i < runs; ++i) {
            // Clearing the host resets the call counts, so the `== 1` checks on `pasteText` and
            // `hideBorderOverlay` below see only this run.
            host.clear();
            host.send(QStringLiteral("onHotkeyPressed"));
            // The release is sent only once streaming is under way.
            if (!spinUntil([&] { return lastPreview(host) == QStringLiteral("Hello wor"); }, 10000)) {
                std::fprintf(stderr, "delay %d run %d: no text while recording\n", delayMs, i);
                return 1;
            }
            QElapsedTimer clock;
            qint64 endAt = -1;
            qint64 finishedAt = -1;
            // Both stamps use the same clock as the release, so `finishedAt - endAt` is the time
            // the service held its answer.
            auto e = QObject::connect(&speech, &peers::SpeechServicePeer::endOfAudio,
                                      [&](int) { endAt = clock.nsecsElapsed(); });
            auto f = QObject::connect(&speech, &peers::SpeechServicePeer::finishedSent,
                                      [&](int) { finishedAt = clock.nsecsElapsed(); });
            clock.start();
            host.send(QStringLiteral("onHotkeyReleased"));
            if (!spinUntil([&] { return host.count(QStringLiteral("pasteText")) == 1; }, 10000)) {
                std::fprintf(stderr, "delay %d run %d: nothing pasted\n", delayMs, i);
                return 1;
            }
            // Stamped when the spin notices the paste, so it can include up to one round of event
            // processing.
            const qint64 handedAt = clock.nsecsElapsed();
            QObject::disconnect(e);
            QObject::disconnect(f);
            const QString pasted =
                host.callsOf(QStringLiteral("pasteText")).first().arguments.value("text").toString();
            // Also requires `finishedAt >= endAt`, so the held time subtracted below is never
            // negative.
            if (pasted != QStringLiteral("Hello world") || endAt < 0 || finishedAt < endAt) {
                std::fprintf(stderr, "delay %d run %d: pasted \"%s\"\n", delayMs, i, qPrintable(pasted));
                return 1;
            }
            // Waits for the overlay to hide so the next press starts from an ended dictation.
            if (!spinUntil([&] { return host.count(QStringLiteral("hideBorderOverlay")) == 1; }, 10000)) {
                std::fprintf(stderr, "delay %d run %d: the dictation did not end\n", delayMs, i);
                return 1;
            }
            QTest::qWait(30);
            const double total = double(handedAt) / 1e6;
            totals.push_back(total);
            // The app's share is the total less the time the service held its answer. For example,
            // a total of 320 ms with a 301 ms hold leaves 19 ms.
            appShare.push_back(total - double(finishedAt - endAt) / 1e6);
        }
        std::printf(
            "  service delay %3d  total median %7.2f  p90 %7.2f | app's share median %5.2f  p90 %5.2f  max "
            "%5.2f\n",
            delayMs, percentile(totals, 0.5), percentile(totals, 0.9), percentile(appShare, 0.5),
            percentile(appShare, 0.9), *std::max_element(appShare.begin(), appShare.end()));
    }
    return 0;
}
