// The per-message text path of a dictation: parse a speech-service message,
// fold its tokens into the text, apply the replacement table and (optionally)
// filler removal. Also the per-chunk level computation.
#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "app/services/dictation/transcription_service.h"

namespace {

// About 200 characters, with fillers and a name the table corrects.
const char* const dictation =
    "um so I think we should uh ship the quill on release on Friday, and then "
    "er ask the team to look at the Soniox numbers, hmm, before we write the "
    "notes for the customers who asked about it last week";

// The messages a streaming service sends for the dictation: each one makes
// the previous word final and carries the current word as interim text.
QList<QString> speechMessages() {
    const QStringList words = QString::fromLatin1(dictation).split(u' ');
    QList<QString> messages;
    for (int i = 0; i < words.size(); ++i) {
        QJsonArray tokens;
        if (i > 0) {
            QJsonObject final;
            final.insert(QStringLiteral("text"), (i > 1 ? QStringLiteral(" ") : QString()) + words[i - 1]);
            final.insert(QStringLiteral("is_final"), true);
            final.insert(QStringLiteral("start_ms"), i * 300);
            final.insert(QStringLiteral("confidence"), 0.97);
            tokens.append(final);
        }
        QJsonObject interim;
        interim.insert(QStringLiteral("text"), QStringLiteral(" ") + words[i]);
        interim.insert(QStringLiteral("is_final"), false);
        tokens.append(interim);
        QJsonObject message;
        message.insert(QStringLiteral("tokens"), tokens);
        message.insert(QStringLiteral("final_audio_proc_ms"), i * 300);
        messages << QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
    return messages;
}

// One whole dictation per iteration; the counter reports time per message.
void BM_MessageToText(benchmark::State& state) {
    const bool hideFillers = state.range(0) != 0;
    const QList<QString> messages = speechMessages();
    qsizetype lastLength = 0;
    for (auto _ : state) {
        QString finalText;
        for (const QString& text : messages) {
            const transcript::SpeechMessage message = transcript::parseSpeechMessage(text);
            const QString interim = transcript::applyTokens(finalText, message.tokens);
            const QString shown =
                transcript::postProcess(finalText + interim, hideFillers, QStringLiteral("en"));
            benchmark::DoNotOptimize(shown.constData());
            lastLength = shown.size();
        }
    }
    state.counters["messages"] = double(messages.size());
    state.counters["final_chars"] = double(lastLength);
    state.counters["us_per_message"] =
        benchmark::Counter(double(messages.size()) / 1e6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MessageToText)->ArgName("hideFillers")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The last message of the dictation alone, when the text is longest.
void BM_LastMessage(benchmark::State& state) {
    const bool hideFillers = state.range(0) != 0;
    const QList<QString> messages = speechMessages();
    QString finalBefore;
    for (qsizetype i = 0; i + 1 < messages.size(); ++i) {
        transcript::applyTokens(finalBefore, transcript::parseSpeechMessage(messages[i]).tokens);
    }
    for (auto _ : state) {
        QString finalText = finalBefore;
        const transcript::SpeechMessage message = transcript::parseSpeechMessage(messages.last());
        const QString interim = transcript::applyTokens(finalText, message.tokens);
        const QString shown = transcript::postProcess(finalText + interim, hideFillers, QStringLiteral("en"));
        benchmark::DoNotOptimize(shown.constData());
    }
}
BENCHMARK(BM_LastMessage)->ArgName("hideFillers")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A 20 ms chunk of audio (640 bytes) through the level computation.
void BM_ChunkLevel(benchmark::State& state) {
    QByteArray chunk(640, Qt::Uninitialized);
    for (int i = 0; i < chunk.size(); ++i) chunk[i] = char((i * 37) & 0xff);
    for (auto _ : state) benchmark::DoNotOptimize(TranscriptionService::calculateAmplitude(chunk));
}
BENCHMARK(BM_ChunkLevel)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
