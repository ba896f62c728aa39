// Cost of cleaning one emitted transcript, which happens on every speech-service message.
#include <benchmark/benchmark.h>

#include <QString>

#include "app/utils/filler_words.h"

namespace {

// About 200 characters of dictation, the size of a typical running transcript.
const QString kWithFillers = QStringLiteral(
    "Um, so I was thinking, uh, that we could move the meeting to Thursday. Hmm, the room is booked on "
    "Wednesday anyway, er, and I think, um, most of the team is travelling. Uh, let me know what works.");

const QString kWithoutFillers = QStringLiteral(
    "So I was thinking that we could move the meeting to Thursday. The room is booked on Wednesday "
    "anyway, and I think most of the team is travelling. Let me know what works for you and the others.");

void BM_StripFillers(benchmark::State& state, const QString& text) {
    stripFillers(text, QStringLiteral("en"));  // compile and cache the patterns outside the timing
    for (auto _ : state) {
        QString cleaned = stripFillers(text, QStringLiteral("en"));
        benchmark::DoNotOptimize(cleaned);
    }
    state.SetLabel(QStringLiteral("%1 chars").arg(text.size()).toStdString());
}

void BM_FirstUseOfLanguage(benchmark::State& state) {
    // Each iteration uses a language code never seen before, so it pays for building the patterns.
    static int counter = 0;  // across repetitions too, so no code is ever cached
    for (auto _ : state) {
        QString cleaned = stripFillers(kWithFillers, QStringLiteral("x%1").arg(counter++));
        benchmark::DoNotOptimize(cleaned);
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_StripFillers, with_fillers, kWithFillers);
BENCHMARK_CAPTURE(BM_StripFillers, without_fillers, kWithoutFillers);
BENCHMARK(BM_FirstUseOfLanguage)->Iterations(200);

BENCHMARK_MAIN();
