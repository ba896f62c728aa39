#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

#include "server/speech/pcm_converter.h"

namespace speech {

class DecoderPool;
class SpeechRecognizer;

// Decodes one stream on its own thread (loading a decoder takes seconds and
// each frame milliseconds), so sockets stay responsive. Driven by queued
// calls from the session; answers with queued signals.
class RecognitionWorker : public QObject {
    Q_OBJECT
public:
    RecognitionWorker(std::shared_ptr<DecoderPool> pool, int sampleRate, int channels);
    ~RecognitionWorker() override;

    // Called from the session's thread: everything still queued is skipped.
    void cancel() { m_cancelled = true; }
    // Audio handed over (from the session's thread) and not decoded yet.
    void queued(qint64 bytes) { m_queuedBytes += bytes; }
    qint64 queuedBytes() const { return m_queuedBytes; }

public slots:
    void addAudio(const QByteArray& pcm);
    void finish();

signals:
    void partial(const QStringList& words);
    void final(const QStringList& words);
    void finished();
    void failed(const QString& reason);

private:
    bool ensureOpen();

    std::shared_ptr<DecoderPool> m_pool;
    PcmConverter m_converter;
    std::unique_ptr<SpeechRecognizer> m_recognizer;
    bool m_failed = false;
    std::atomic<bool> m_cancelled{false};
    std::atomic<qint64> m_queuedBytes{0};
};

}  // namespace speech
