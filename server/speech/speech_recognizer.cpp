#include "server/speech/speech_recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace speech {
namespace {

static_assert(std::is_same_v<mfcc_t, float>, "the decoder's features are floating point");

// A fresh guess of the open utterance at most this often: a hypothesis
// costs a search backtrace, and clients redraw on each one.
constexpr size_t kPartialEverySamples = 16000 / 4;
// 20 ms.
constexpr size_t kSliceSamples = 320;

// Loading a decoder touches the library's process-wide state: its log file
// is a global that "-logfn" closes and reopens, so two streams loading at
// once closed the same FILE twice and corrupted the heap. The log is turned
// off once for the whole process, and loads take turns.
QMutex& decoderLoadMutex() {
    static QMutex mutex;
    return mutex;
}

void silenceDecoderLog() {
    static std::once_flag once;
    // The decoder's own log would flood the server's output.
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

}  // namespace

DecoderPool::DecoderPool(QString modelDir, int keepIdle, DecoderSearch search)
    : m_modelDir(std::move(modelDir)), m_keepIdle(keepIdle), m_search(search) {}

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
        if (!m_idle.isEmpty()) {
            ps_decoder_t* decoder = m_idle.takeLast();
            // The decoder adapted its channel estimate to the last speaker and
            // microphone; each stream starts from the model's own, so results
            // do not depend on who spoke before.
            cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
            if (cmn && m_initialCmn.size() == size_t(cmn->veclen)) cmn_live_set(cmn, m_initialCmn.data());
            return decoder;
        }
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
    silenceDecoderLog();
    ps_decoder_t* decoder = nullptr;
    {
        QMutexLocker loading(&decoderLoadMutex());
        cmd_ln_t* config =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                        dict.constData(), "-fwdflat", m_search.fwdflat ? "yes" : "no", "-bestpath",
                        m_search.bestpath ? "yes" : "no", nullptr);
        decoder = config ? ps_init(config) : nullptr;
        if (config) cmd_ln_free_r(config);  // the decoder keeps its own reference
    }
    if (!decoder) {
        if (error) *error = u"the English speech model in %1 could not be loaded"_s.arg(m_modelDir);
        return nullptr;
    }
    if (cmn_t* cmn = ps_get_feat(decoder)->cmn_struct) {
        QMutexLocker lock(&m_mutex);
        if (m_initialCmn.empty()) {
            m_initialCmn.resize(size_t(cmn->veclen));
            cmn_live_get(cmn, m_initialCmn.data());
        }
    }
    return decoder;
}

void DecoderPool::preload(QObject* threadOwner) {
    QThread* thread = QThread::create([this] {
        QString error;
        release(acquire(&error));
    });
    thread->setParent(threadOwner);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::LowPriority);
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
    // A new speaker and channel: forget the previous stream's noise level.
    if (ps_start_stream(m_decoder) < 0 || ps_start_utt(m_decoder) < 0) {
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
    if (!m_decoder) return update;
    // Speech/silence is read after each slice: a pause inside a large frame
    // must still end its utterance.
    for (size_t at = 0; at < count; at += kSliceSamples) {
        const size_t slice = std::min(kSliceSamples, count - at);
        if (!m_uttOpen) return update;
        ps_process_raw(m_decoder, samples + at, slice, FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
        if (inSpeech) {
            m_inSpeech = true;
            m_samplesSincePartial += slice;
        } else if (m_inSpeech) {
            // A pause: the utterance is settled.
            m_inSpeech = false;
            m_samplesSincePartial = 0;
            ps_end_utt(m_decoder);
            QStringList words = currentWords();
            if (!words.isEmpty()) update.finals << words;
            m_partial.clear();
            m_uttOpen = ps_start_utt(m_decoder) >= 0;
        }
    }
    if (m_inSpeech && m_samplesSincePartial >= kPartialEverySamples) {
        m_samplesSincePartial = 0;
        QStringList words = currentWords();
        if (words != m_partial) {
            m_partial = std::move(words);
            update.partialChanged = true;
        }
    }
    // An utterance that ended took its guesses with it.
    if (!update.finals.isEmpty()) update.partialChanged = true;
    update.partial = m_partial;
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
