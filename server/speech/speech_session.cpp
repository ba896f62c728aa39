/*
 * Drives one speech WebSocket through the AwaitingConfig, Streaming, Ending and Closed states. The
 * first text message is validated and its key authorised, a place is claimed through the gate, and
 * a RecognitionWorker is started on its own thread. Each binary frame is metered against real
 * time, the allowance and the worker's backlog before it is queued to the worker; an empty frame
 * asks the worker to finish. Worker signals return as token messages, and the worker's finished
 * signal sends the final message and closes. fail, shutDown and disconnection all reach settle,
 * whose guard lets usage be reported once; the m_claimed guard lets the place be released once.
 */
#include "server/speech/speech_session.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QWebSocket>
#include <algorithm>

#include "server/speech/recognition_worker.h"
#include "server/speech/speech_config.h"
#include "server/speech/speech_messages.h"

using namespace Qt::StringLiterals;

namespace speech {
namespace {

// Returns the token from an Authorization header, matching "bearer " in any case; mid(7) skips
// those 7 characters. Any other header, or none, gives an empty key.
QString bearerKey(const QWebSocket* socket) {
    const QByteArray header = socket->request().rawHeader("Authorization").trimmed();
    if (!header.toLower().startsWith("bearer ")) return {};
    return QString::fromUtf8(header.mid(7).trimmed());
}

// Gaps between audio frames longer than this are pauses, not audio.
constexpr qint64 kLongestFrameGapMs = 1000;

// Closes with a close handshake, and cuts the connection if the client never
// answers it.
void closeSocket(QWebSocket* socket, int closeWaitMs,
                 QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeNormal) {
    if (socket->state() == QAbstractSocket::UnconnectedState) return;
    // The timer's context is the socket, and the guard is re-checked when the callback runs.
    const QPointer<QWebSocket> guard(socket);
    QTimer::singleShot(closeWaitMs, socket, [guard] {
        // The connection is cut only if the peer has not completed the close handshake within
        // closeWaitMs.
        if (guard && guard->state() != QAbstractSocket::UnconnectedState) guard->abort();
    });
    socket->close(code);
}

}  // namespace

SpeechSession::SpeechSession(QWebSocket* socket, KeyResolver keys, UsageSink usage, StreamGate gate,
                             std::shared_ptr<DecoderPool> pool, QObject* threadOwner, SessionLimits limits,
                             QObject* parent)
    : QObject(parent),
      m_socket(socket),
      m_keys(std::move(keys)),
      m_usage(std::move(usage)),
      m_gate(std::move(gate)),
      m_pool(std::move(pool)),
      m_threadOwner(threadOwner),
      m_limits(limits) {
    // The session now owns the socket, so the socket is deleted together with the session.
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.maxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.maxMessageBytes));
    connect(socket, &QWebSocket::textMessageReceived, this, &SpeechSession::onText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &SpeechSession::onBinary);
    connect(socket, &QWebSocket::disconnected, this, &SpeechSession::onDisconnected);

    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (m_state == State::AwaitingConfig) {
            fail(408, u"No configuration message was received in time"_s);
        } else if (m_state == State::Streaming) {
            fail(408, u"No audio or keepalive was received for %1 s; the stream is closed"_s.arg(
                          m_limits.idleMs / 1000.0));
        }
    });
    // The same timer first bounds the wait for configuration. It is restarted with idleMs by
    // configure, by each audio frame and by each keepalive. In Ending and Closed its timeout does
    // nothing.
    m_timeout.start(m_limits.configWaitMs);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // A socket that is already down may not emit disconnected, so teardown is queued here
        // instead.
        QMetaObject::invokeMethod(this, &SpeechSession::onDisconnected, Qt::QueuedConnection);
    }
}

SpeechSession::~SpeechSession() {
    // This tears down without settle: the worker stops and the place is freed, but usage is
    // reported here only if settle has already run.
    stopWorker();
    releasePlace();
    if (m_socket) {
        // Disconnecting first keeps abort's disconnected signal from reaching a session that is
        // being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void SpeechSession::refuse(QWebSocket* socket, int code, const QString& message, int closeWaitMs) {
    // A refused socket has no session, so it deletes itself once it disconnects.
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    socket->sendTextMessage(QString::fromUtf8(errorMessage(code, message)));
    closeSocket(socket, closeWaitMs);
}

void SpeechSession::onText(const QString& text) {
    switch (m_state) {
        case State::AwaitingConfig:
            configure(text);
            return;
        case State::Streaming: {
            const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
            // Invalid JSON or a non-object gives an empty type, which counts as unexpected. A
            // "finalize" message is accepted and ignored.
            const QString type = document.object().value(u"type").toString();
            if (type == u"keepalive"_s) {
                m_timeout.start(m_limits.idleMs);
            } else if (type != u"finalize"_s) {
                // Utterances are already finalised at every pause.
                fail(400,
                     u"Unexpected text message: after the configuration only audio and keepalive "
                     u"messages are accepted"_s);
            }
            return;
        }
        case State::Ending:
        case State::Closed:
            return;
    }
}

void SpeechSession::configure(const QString& text) {
    const StreamConfig config = parseStreamConfig(text, bearerKey(m_socket));
    if (!config.ok()) {
        fail(config.errorCode, config.errorMessage);
        return;
    }
    const SpeechGrant grant = m_keys ? m_keys(config.apiKey) : SpeechGrant{};
    if (!grant.valid()) {
        fail(401, u"The temporary key is invalid or has expired"_s);
        return;
    }
    // A negative remainingSeconds means no limit. Anything under one second left counts as used
    // up, so 0.4 fails.
    if (grant.remainingSeconds >= 0 && grant.remainingSeconds < 1) {
        fail(402, u"The dictation allowance for this month is used up"_s);
        return;
    }
    // Only now, with a valid key, does the stream take one of the places.
    if (m_gate.claim) {
        // A present refusal means the gate denied the place; an empty result means it was claimed.
        if (const auto refusal = m_gate.claim(config.apiKey)) {
            fail(refusal->code, refusal->message);
            return;
        }
    }
    m_key = config.apiKey;
    // This is set only after a successful claim, so releasePlace never releases a place the stream
    // did not take.
    m_claimed = true;
    // Context terms are not used: the dictionary can only take words with a
    // known pronunciation, and the model has no way to guess one.
    m_userId = grant.userId;
    m_remainingSeconds = grant.remainingSeconds;
    // 16 kHz stereo gives 2*2*16000 = 64000 bytes per second.
    m_bytesPerSecond = 2 * config.channels * config.sampleRate;
    m_state = State::Streaming;
    m_timeout.start(m_limits.idleMs);
    startWorker(config.sampleRate, config.channels);
}

void SpeechSession::startWorker(int sampleRate, int channels) {
    // The thread is parented to threadOwner rather than the session, and it deletes itself and the
    // worker when it finishes, so stopWorker only has to quit it.
    m_thread = new QThread(m_threadOwner.data());
    m_thread->setObjectName(u"speech-recognition"_s);
    m_worker = new RecognitionWorker(m_pool, sampleRate, channels);
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    connect(m_worker, &RecognitionWorker::partial, this, &SpeechSession::onPartial);
    connect(m_worker, &RecognitionWorker::final, this, &SpeechSession::onFinal);
    connect(m_worker, &RecognitionWorker::finished, this, &SpeechSession::onWorkerFinished);
    connect(m_worker, &RecognitionWorker::failed, this, [this](const QString& reason) {
        qWarning().noquote() << u"Speech recognition failed: "_s + reason;
        fail(500, u"Speech recognition is unavailable: "_s + reason);
    });
    m_thread->start();
}

void SpeechSession::onBinary(const QByteArray& data) {
    switch (m_state) {
        case State::AwaitingConfig:
            fail(400, u"Audio was received before the configuration message"_s);
            return;
        case State::Streaming: {
            // An empty frame ends the audio. Ending ignores further input, and the finish call is
            // queued behind all audio already sent.
            if (data.isEmpty()) {
                m_state = State::Ending;
                m_timeout.stop();
                QMetaObject::invokeMethod(m_worker, &RecognitionWorker::finish, Qt::QueuedConnection);
                return;
            }
            const double before = countedSeconds();
            countAudio(data.size());
            // spend receives only this frame's increment of counted seconds. Its result is what is
            // compared with the allowance; without a gate, the stream's own total is used.
            const double unstored =
                m_gate.spend ? m_gate.spend(m_userId, countedSeconds() - before) : countedSeconds();
            // Ahead of real time by more than the burst: the queue would only grow.
            if (double(m_audioBytes) / m_bytesPerSecond >
                m_audioClock.elapsed() / 1000.0 + m_limits.burstSeconds) {
                // Reached when the declared audio exceeds the elapsed time plus the burst. At 16
                // kHz mono (32000 bytes/s) with a burst of 5 s, more than 224000 bytes after 2 s
                // fails.
                fail(429, u"Audio is arriving faster than real time; send it as it is recorded"_s);
                return;
            }
            if (m_remainingSeconds >= 0 && unstored >= m_remainingSeconds) {
                fail(402, u"The dictation allowance for this month is used up"_s);
                return;
            }
            // Recognition this far behind will not catch up: the queue stays bounded.
            if (m_worker->queuedBytes() > qint64(m_limits.burstSeconds) * m_bytesPerSecond) {
                fail(503, u"Speech recognition cannot keep up with this stream; try again shortly"_s);
                return;
            }
            m_timeout.start(m_limits.idleMs);
            // The increment happens before queueing, so the worker's decrement in addAudio can
            // never come first.
            m_worker->queued(data.size());
            QMetaObject::invokeMethod(m_worker, "addAudio", Qt::QueuedConnection, Q_ARG(QByteArray, data));
            return;
        }
        case State::Ending:
        case State::Closed:
            return;
    }
}

void SpeechSession::countAudio(qint64 bytes) {
    // The first frame starts the clock and adds no time. Each later frame adds the gap since the
    // one before, capped at 1 s so that pauses do not count as audio.
    if (!m_audioClock.isValid()) {
        m_audioClock.start();
    } else {
        const qint64 now = m_audioClock.elapsed();
        m_audioWallMs += std::min(now - m_lastAudioMs, kLongestFrameGapMs);
    }
    m_lastAudioMs = m_audioClock.elapsed();
    m_audioBytes += bytes;
}

// The audio counted: its length in the declared format, unless it took
// clearly longer to arrive (a format declared wider than the bytes really are,
// sent at its real pace): then that time. Timer jitter of an honest client
// stays well inside the margin.
double SpeechSession::countedSeconds() const {
    const double declared = double(m_audioBytes) / m_bytesPerSecond;
    const double arrived = m_audioWallMs / 1000.0;
    // 32000 bytes declared at 16 kHz mono is 1 s. If the gaps add up to 1.2 s, then 1.2 > 1.1, so
    // 1.2 s is counted.
    return arrived > declared * 1.1 ? arrived : declared;
}

void SpeechSession::onPartial(const QStringList& words) {
    if (m_state != State::Streaming && m_state != State::Ending) return;
    // An empty guess is sent only to clear words shown earlier.
    if (words.isEmpty() && !m_interimShown) return;
    send(tokensMessage(words, false, m_wordsSent));
    m_interimShown = !words.isEmpty();
}

void SpeechSession::onFinal(const QStringList& words) {
    if (m_state != State::Streaming && m_state != State::Ending) return;
    // Also replaces the words the client holds as non-final.
    send(tokensMessage(words, true, m_wordsSent));
    // The flag stays true once any final word has gone out, so an empty final does not reset the
    // spacing.
    m_wordsSent = m_wordsSent || !words.isEmpty();
    m_interimShown = false;
}

void SpeechSession::onWorkerFinished() {
    // A finished signal that arrives after fail or a disconnect finds the state Closed and is
    // ignored.
    if (m_state != State::Ending) return;
    send(finishedMessage());
    close();
}

void SpeechSession::fail(int code, const QString& message) {
    // Only the first failure is sent.
    if (m_state == State::Closed) return;
    send(errorMessage(code, message));
    close();
}

void SpeechSession::send(const QByteArray& text) {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(QString::fromUtf8(text));
}

void SpeechSession::close(int closeCode) {
    // Settling first leaves the state Closed and the worker stopped before the socket's
    // disconnected signal arrives.
    settle();
    if (m_socket) closeSocket(m_socket, m_limits.closeWaitMs, QWebSocketProtocol::CloseCode(closeCode));
}

void SpeechSession::shutDown() {
    if (m_state == State::Closed) return;
    send(errorMessage(503, u"The server is shutting down; try again shortly"_s));
    close(QWebSocketProtocol::CloseCodeGoingAway);
}

void SpeechSession::onDisconnected() {
    // Handles a peer that drops first. If close already ran, settle does nothing.
    settle();
    // This can run twice, once from the constructor's queued call and once from the signal, but
    // ended is emitted only once.
    if (m_endedEmitted) return;
    m_endedEmitted = true;
    emit ended();
}

void SpeechSession::settle() {
    if (m_state == State::Closed) return;
    m_state = State::Closed;
    m_timeout.stop();
    stopWorker();
    // Counted however the stream ended: the audio was received either way.
    if (!m_usageReported && !m_userId.isEmpty() && m_audioBytes > 0 && m_usage) {
        m_usageReported = true;
        m_usage(SpeechUsage{m_key, m_userId, countedSeconds()});
    }
    releasePlace();
}

void SpeechSession::releasePlace() {
    if (!m_claimed) return;
    m_claimed = false;
    // This hands back the stream's total to the gate. The increments passed to spend add up to the
    // final countedSeconds.
    if (m_gate.spend) m_gate.spend(m_userId, -countedSeconds());  // stored by now, or lost with the stream
    if (m_gate.release) m_gate.release(m_key);
}

void SpeechSession::stopWorker() {
    if (!m_thread) return;
    // Disconnecting first means later worker signals no longer reach this session.
    m_worker->disconnect(this);
    // Calls still queued to the worker return at once.
    m_worker->cancel();
    // quit does not wait: the thread stops after its current call and then deletes itself and the
    // worker, so a slow decode never blocks this thread.
    m_thread->quit();
    m_thread = nullptr;
    m_worker = nullptr;
}

}  // namespace speech
