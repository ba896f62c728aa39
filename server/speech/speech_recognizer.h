#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

class QObject;
struct ps_decoder_s;

namespace speech {

// Which of PocketSphinx's search passes run after the first (tree) pass.
// bench/server/bench_recognition_accuracy measures each choice.
struct DecoderSearch {
    bool fwdflat = false;  // a second, flat-lexicon pass over the utterance
    bool bestpath = true;  // a lattice search for the best path at each utterance end
};

// Loaded PocketSphinx decoders, kept for the next stream: loading one takes
// seconds and ~100 MB. Thread-safe.
class DecoderPool {
public:
    // modelDir holds the acoustic model "en-us/", "en-us.lm.bin" and
    // "cmudict-en-us.dict". keepIdle decoders stay loaded between streams.
    explicit DecoderPool(QString modelDir = defaultModelDir(), int keepIdle = 2, DecoderSearch search = {});
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // An idle decoder, or a newly loaded one (blocks for the load: call it
    // off the event loop's thread). Null with *error set when the model
    // cannot be loaded.
    ps_decoder_s* acquire(QString* error);
    // Loads one decoder ahead on a thread of its own, so the first stream
    // does not wait for the model.
    void preload(QObject* threadOwner);
    void release(ps_decoder_s* decoder);

    // QUILLON_SPEECH_MODEL_DIR, else the model the system package installs.
    static QString defaultModelDir();

private:
    QString m_modelDir;
    int m_keepIdle;
    DecoderSearch m_search;
    QMutex m_mutex;
    QList<ps_decoder_s*> m_idle;
    std::vector<float> m_initialCmn;  // the model's channel estimate before any speech
};

// One stream's recognition over a pooled decoder. Utterances are split at
// pauses by the decoder's voice activity detection.
class SpeechRecognizer {
public:
    struct Update {
        QList<QStringList> finals;  // words of each utterance that ended, in order
        bool partialChanged = false;
        QStringList partial;  // the open utterance's best guess so far
    };

    explicit SpeechRecognizer(std::shared_ptr<DecoderPool> pool);
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // Takes a decoder from the pool; false with *error set when none loads.
    bool open(QString* error);
    // 16 kHz mono samples.
    Update process(const int16_t* samples, size_t count);
    // Ends the stream: the words of the last utterance.
    QStringList finish();

    // The hypothesis as words, without silence/noise fillers and
    // alternative-pronunciation marks ("read(2)").
    static QStringList hypothesisWords(const char* hypothesis);

private:
    QStringList currentWords();

    std::shared_ptr<DecoderPool> m_pool;
    ps_decoder_s* m_decoder = nullptr;
    bool m_uttOpen = false;
    bool m_inSpeech = false;
    size_t m_samplesSincePartial = 0;
    QStringList m_partial;
};

}  // namespace speech
