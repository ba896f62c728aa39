/*
 * Runs on its own thread and passes each queued audio chunk through a PcmConverter into a
 * SpeechRecognizer, which is opened lazily from the shared pool. Recognised words are relayed as
 * signals.
 */
#include "server/speech/recognition_worker.h"

#include "server/speech/speech_recognizer.h"

namespace speech {

RecognitionWorker::RecognitionWorker(std::shared_ptr<DecoderPool> pool, int sampleRate, int channels)
    : m_pool(std::move(pool)), m_converter(sampleRate, channels) {}

RecognitionWorker::~RecognitionWorker() = default;

// The recognizer is opened on first use. After a failure the worker stays failed, so failed is
// emitted once and later calls return false without retrying.
bool RecognitionWorker::ensureOpen() {
    if (m_failed) return false;
    if (m_recognizer) return true;
    auto recognizer = std::make_unique<SpeechRecognizer>(m_pool);
    QString error;
    if (!recognizer->open(&error)) {
        m_failed = true;
        emit failed(error);
        return false;
    }
    m_recognizer = std::move(recognizer);
    return true;
}

void RecognitionWorker::addAudio(const QByteArray& pcm) {
    // The count is decremented before the cancel check, so skipped chunks still leave the backlog
    // count the session compares against its limit.
    m_queuedBytes -= pcm.size();
    if (m_cancelled || !ensureOpen()) return;
    const std::vector<int16_t> samples = m_converter.convert(pcm);
    const SpeechRecognizer::Update update = m_recognizer->process(samples.data(), samples.size());
    for (const QStringList& words : update.finals) emit final(words);
    if (update.partialChanged) emit partial(update.partial);
}

void RecognitionWorker::finish() {
    // When the worker is cancelled or could not open, it returns early without emitting finished.
    if (m_cancelled || !ensureOpen()) return;
    const QStringList words = m_recognizer->finish();
    if (!words.isEmpty()) emit final(words);
    emit finished();
}

}  // namespace speech
