#include "server/speech/speech_recognizer.h"

#include <pocketsphinx.h>

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace speech {
namespace {

// A fresh guess of the open utterance at most this often: a hypothesis
// costs a search backtrace, and clients redraw on each one.
constexpr size_t kPartialEverySamples = 16000 / 4;

}  // namespace

DecoderPool::DecoderPool(QString modelDir, int keepIdle)
    : m_modelDir(std::move(modelDir)), m_keepIdle(keepIdle) {}

DecoderPool::~DecoderPool() {
    for (ps_decoder_t* decoder : std::as_const(m_idle)) ps_free(decoder);
}

QString DecoderPool::defaultModelDir() {
    const QString configured = qEnvironmentVariable("QUILLON_SPEECH_MODEL_DIR");
    return configured.isEmpty() ? QStringLiteral(QUILLON_SPEECH_MODEL_DIR) : configured;
}

ps_decoder_s* DecoderPool::acquire(QString* error) {
    {
        QMutexLocker lock(&m_mutex);
        if (!m_idle.isEmpty()) return m_idle.takeLast();
    }
    const QDir dir(m_modelDir);
    const QByteArray hmm = dir.filePath(u"en-us"_s).toLocal8Bit();
    const QByteArray lm = dir.filePath(u"en-us.lm.bin"_s).toLocal8Bit();
    const QByteArray dict = dir.filePath(u"cmudict-en-us.dict"_s).toLocal8Bit();
    if (!QFileInfo(QString::fromLocal8Bit(hmm)).isDir() || !QFileInfo::exists(QString::fromLocal8Bit(lm)) ||
        !QFileInfo::exists(QString::fromLocal8Bit(dict))) {
        if (error) *error = u"the English speech model is not installed in %1"_s.arg(m_modelDir);
        return nullptr;
    }
    // The decoder's own log would flood the server's output.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                                   "-dict", dict.constData(), "-logfn", "/dev/null", nullptr);
    ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
    if (config) cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!decoder && error) *error = u"the English speech model in %1 could not be loaded"_s.arg(m_modelDir);
    return decoder;
}

void DecoderPool::release(ps_decoder_s* decoder) {
    if (!decoder) return;
    {
        QMutexLocker lock(&m_mutex);
        if (m_idle.size() < m_keepIdle) {
            m_idle.append(decoder);
            return;
        }
    }
    ps_free(decoder);
}

SpeechRecognizer::SpeechRecognizer(std::shared_ptr<DecoderPool> pool) : m_pool(std::move(pool)) {}

SpeechRecognizer::~SpeechRecognizer() {
    if (!m_decoder) return;
    if (m_uttOpen) ps_end_utt(m_decoder);
    m_pool->release(m_decoder);
}

bool SpeechRecognizer::open(QString* error) {
    if (m_decoder) return true;
    m_decoder = m_pool->acquire(error);
    if (!m_decoder) return false;
    if (ps_start_utt(m_decoder) < 0) {
        if (error) *error = u"the speech decoder could not start"_s;
        m_pool->release(m_decoder);
        m_decoder = nullptr;
        return false;
    }
    m_uttOpen = true;
    return true;
}

QStringList SpeechRecognizer::hypothesisWords(const char* hypothesis) {
    static const QRegularExpression alternative(u"\\(\\d+\\)$"_s);
    QStringList words;
    if (!hypothesis) return words;
    for (QString word : QString::fromUtf8(hypothesis).split(u' ', Qt::SkipEmptyParts)) {
        if (word.startsWith(u'<') || word.startsWith(u'[') || word.startsWith(u'+')) continue;
        word.remove(alternative);
        if (!word.isEmpty()) words << word;
    }
    return words;
}

QStringList SpeechRecognizer::currentWords() {
    int32 score = 0;
    return hypothesisWords(ps_get_hyp(m_decoder, &score));
}

SpeechRecognizer::Update SpeechRecognizer::process(const int16_t* samples, size_t count) {
    Update update;
    if (!m_decoder || !m_uttOpen || count == 0) return update;
    ps_process_raw(m_decoder, samples, count, FALSE, FALSE);
    const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
    if (inSpeech) {
        m_inSpeech = true;
        m_samplesSincePartial += count;
        if (m_samplesSincePartial >= kPartialEverySamples) {
            m_samplesSincePartial = 0;
            QStringList words = currentWords();
            if (words != m_partial) {
                m_partial = std::move(words);
                update.partialChanged = true;
                update.partial = m_partial;
            }
        }
    } else if (m_inSpeech) {
        // A pause: the utterance is settled.
        m_inSpeech = false;
        m_samplesSincePartial = 0;
        ps_end_utt(m_decoder);
        m_uttOpen = false;
        QStringList words = currentWords();
        if (!words.isEmpty()) update.finals << words;
        if (!m_partial.isEmpty()) {
            m_partial.clear();
            update.partialChanged = true;
        }
        m_uttOpen = ps_start_utt(m_decoder) >= 0;
    }
    return update;
}

QStringList SpeechRecognizer::finish() {
    if (!m_decoder || !m_uttOpen) return {};
    ps_end_utt(m_decoder);
    m_uttOpen = false;
    m_inSpeech = false;
    m_partial.clear();
    return currentWords();
}

}  // namespace speech
