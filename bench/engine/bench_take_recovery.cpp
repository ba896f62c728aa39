// A 10 s take whose stream dropped mid-dictation while the service was away:
// time from the service answering again to the recovered text at the host,
// with the product's retry timings (the reachability check is asked every
// 2 s, so the service comes back at a random moment of that interval), and
// the app's own part (from the retry's connection to the text at the host).
//
// Run inside the test session: scripts/with-test-session.sh build/bench/engine/bench_take_recovery [runs]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <cstdio>

#include "tests/dictation/dictation_rig.h"

using namespace dictationtest;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    if (!qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    std::vector<double> backToText;
    std::vector<double> appPart;
    for (int i = 0; i < runs; ++i) {
        Rig rig;
        rig.setAudio(testpcm::pattern(16000 * 12));
        rig.store.setValue("hotkey_hold_mode", "true");
        const DictationServiceSetup product;
        rig.setup.recoverTakes = true;
        rig.setup.recoveryPollMs = product.recoveryPollMs;
        rig.setup.recoveryOutageLimitMs = product.recoveryOutageLimitMs;
        rig.setup.recoveryBackoffMs = product.recoveryBackoffMs;
        rig.speech.setScript(
            {SpeechStep::afterBytes(3200).tokens({{"Ten", true}}), SpeechStep::afterBytes(16000).drop()});
        if (!rig.initialize()) {
            std::fprintf(stderr, "initialize failed\n");
            return 1;
        }
        rig.host.send("onHotkeyPressed");
        QTest::qWait(10000);
        rig.connectivity.state->issue = ConnectionIssue::sonioxUnavailable;
        rig.host.send("onHotkeyReleased");
        if (!QTest::qWaitFor([&] { return rig.host.textInFocus() == "Ten"; }, 15000)) {
            std::fprintf(stderr, "run %d: the words before the drop did not arrive\n", i);
            return 1;
        }
        QTest::qWait(int(QRandomGenerator::global()->bounded(product.recoveryPollMs)));

        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Ten", true}}),
                              SpeechStep::atEnd().tokens({{" seconds of speech", true}})});
        QElapsedTimer clock;
        qint64 connectedAt = -1;
        QObject::connect(&rig.speech, &peers::SpeechServicePeer::connectionAttempted, &rig.speech, [&](int) {
            if (connectedAt < 0) connectedAt = clock.nsecsElapsed();
        });
        clock.start();
        rig.connectivity.state->issue = ConnectionIssue::none;
        if (!QTest::qWaitFor([&] { return rig.host.textInFocus() == "Ten seconds of speech"; }, 30000)) {
            std::fprintf(stderr, "run %d: the recovered text did not arrive\n", i);
            return 1;
        }
        const double total = double(clock.nsecsElapsed()) / 1e6;
        backToText.push_back(total);
        appPart.push_back(total - double(connectedAt) / 1e6);
    }

    std::printf("10 s take, service back -> recovered text at the host, %d runs (ms)\n", runs);
    std::printf("  total            median %.1f  worst %.1f\n", percentile(backToText, 0.5),
                *std::max_element(backToText.begin(), backToText.end()));
    std::printf("  from the retry   median %.1f  worst %.1f\n", percentile(appPart, 0.5),
                *std::max_element(appPart.begin(), appPart.end()));
    return 0;
}
