// Recognition accuracy and cost of the decoder's search passes, on flite
// speech: sentences with names and numbers, each in every installed English
// flite voice. For each choice of passes: word error rate over the corpus,
// real-time factor (decoding time / audio time, fed as fast as it takes it)
// and the time the last utterance takes to finish once the audio has ended.
//
// Run: build/bench/server/bench_recognition_accuracy   (needs flite and sox)

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "server/speech/speech_recognizer.h"
#include "tests/server_speech/flite_speech.h"

using namespace Qt::StringLiterals;

namespace {

// Spoken as written; the reference is what a person would type, lower case, numbers in words.
const std::pair<const char*, const char*> kSentences[] = {
    {"Send the report to John Smith by Friday.", "send the report to john smith by friday"},
    {"The meeting starts at ten thirty in room four.", "the meeting starts at ten thirty in room four"},
    {"Call Mary and tell her the order is ready.", "call mary and tell her the order is ready"},
    {"We sold twenty three cars in March.", "we sold twenty three cars in march"},
    {"Please book a table for six people tonight.", "please book a table for six people tonight"},
    {"David will fly to London next Tuesday.", "david will fly to london next tuesday"},
    {"The price went up by fifteen percent last year.", "the price went up by fifteen percent last year"},
    {"Remind me to buy milk and bread after work.", "remind me to buy milk and bread after work"},
    {"Open the file and read the first two pages.", "open the file and read the first two pages"},
    {"Robert said the train leaves at nine in the morning.",
     "robert said the train leaves at nine in the morning"},
};
// Every sentence is spoken in each of these voices, so the corpus holds sentences × voices clips.
const char* kVoices[] = {"rms", "slt", "awb", "kal"};

QByteArray speak(const QTemporaryDir& dir, const QString& text, const QString& voice, int index) {
    // The file name joins the voice and the sentence's index, so each clip has its own file in the
    // shared temporary directory.
    return speechtest::flitePcm(dir, text, voice, u"%1-%2"_s.arg(voice).arg(index));
}

using speechtest::wordErrors;

struct Clip {
    QByteArray pcm;
    // The reference split into words, which wordErrors compares against the words heard.
    QStringList reference;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::vector<Clip> clips;
    double audioSeconds = 0;
    for (const char* voice : kVoices) {
        int index = 0;
        for (const auto& [spoken, reference] : kSentences) {
            // The index starts at 1, because `++index` runs before it is used.
            Clip clip{speak(dir, QString::fromUtf8(spoken), QString::fromLatin1(voice), ++index),
                      QString::fromUtf8(reference).split(u' ', Qt::SkipEmptyParts)};
            if (clip.pcm.isEmpty()) qFatal("flite (voice %s) and sox are needed", voice);
            // s16le mono at 16 kHz is 32000 bytes a second, so a 160000-byte clip adds 5 s.
            audioSeconds += clip.pcm.size() / 32000.0;
            clips.push_back(std::move(clip));
        }
    }
    std::printf("%zu clips (%zu sentences x %zu voices), %.0f s of audio\n", clips.size(),
                std::size(kSentences), std::size(kVoices), audioSeconds);

    // Each name labels the two search flags it is paired with.
    const struct {
        const char* name;
        speech::DecoderSearch search;
    } choices[] = {
        {"-fwdflat no  -bestpath no ", {false, false}},
        {"-fwdflat no  -bestpath yes", {false, true}},
        {"-fwdflat yes -bestpath yes", {true, true}},
    };
    for (const auto& choice : choices) {
        // Each choice gets its own pool, built with that choice's search setting and shared by
        // every clip's recognizer.
        auto pool =
            std::make_shared<speech::DecoderPool>(speech::DecoderPool::defaultModelDir(), 1, choice.search);
        int errors = 0;
        int words = 0;
        double decodeSeconds = 0;
        std::vector<double> finishMs;
        for (const Clip& clip : clips) {
            // Each clip gets its own recognizer, so no state from one utterance carries into the
            // next.
            speech::SpeechRecognizer recognizer(pool);
            QString error;
            if (!recognizer.open(&error)) qFatal("%s", qPrintable(error));
            const auto* samples = reinterpret_cast<const int16_t*>(clip.pcm.constData());
            const size_t count = size_t(clip.pcm.size() / 2);
            QStringList heard;
            QElapsedTimer clock;
            clock.start();
            // Audio is fed in 320-sample (20 ms) chunks with no pacing; the last chunk holds
            // whatever remains.
            for (size_t at = 0; at < count; at += 320) {
                for (const QStringList& final :
                     recognizer.process(samples + at, std::min<size_t>(320, count - at)).finals)
                    heard += final;
            }
            QElapsedTimer finishing;
            finishing.start();
            // finish() returns the words still pending once the audio has ended, and its time is
            // recorded on its own.
            heard += recognizer.finish();
            finishMs.push_back(finishing.nsecsElapsed() / 1e6);
            // The decode time includes finish(), and dividing by the total audio length gives the
            // real-time factor.
            decodeSeconds += clock.nsecsElapsed() / 1e9;
            // Errors and words are summed over all clips, so the WER is weighted by sentence
            // length rather than averaged per clip.
            errors += wordErrors(heard, clip.reference);
            words += int(clip.reference.size());
        }
        // The median is the middle value after sorting, and the worst is the last.
        std::sort(finishMs.begin(), finishMs.end());
        std::printf(
            "%s: WER %.1f %% (%d/%d), real-time factor %.3f, last utterance finishes in median %.0f ms, "
            "worst %.0f ms\n",
            choice.name, 100.0 * errors / words, errors, words, decodeSeconds / audioSeconds,
            finishMs[finishMs.size() / 2], finishMs.back());
    }
    return 0;
}
