#include "server/speech/speech_session.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QWebSocket>

#include "server/speech/recognition_worker.h"
#include "server/speech/speech_config.h"
#include "server/speech/speech_messages.h"

using namespace Qt::StringLiterals;

namespace speech {
namespace {

QString bearerKey(const QWebSocket* socket) {
    const QByteArray header = socket->request().rawHeader("Authorization").trimmed();
    if (!header.toLower().startsWith("bearer ")) return {};
    return QString::fromUtf8(header.mid(7).trimmed());
}

// Closes with a normal close handshake, and cuts the connection if the
// client never answers it.
void closeSocket(QWebSocket* socket, int closeWaitMs) {
    if (socket->state() == QAbstractSocket::UnconnectedState) return;
    const QPointer<QWebSocket> guard(socket);
    QTimer::singleShot(closeWaitMs, socket, [guard] {
        if (guard && guard->state() != QAbstractSocket::UnconnectedState) guard->abort();
    });
    socket->close(QWebSocketProtocol::CloseCodeNormal);
}

}  // namespace

SpeechSession::SpeechSession(QWebSocket* socket, KeyResolver keys, UsageSink usage,
                             std::shared_ptr<DecoderPool> pool, QObject* threadOwner, SessionLimits limits,
                             QObject* parent)
    : QObject(parent),
      m_socket(socket),
      m_keys(std::move(keys)),
      m_usage(std::move(usage)),
      m_pool(std::move(pool)),
      m_threadOwner(threadOwner),
      m_limits(limits) {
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
    m_timeout.start(m_limits.configWaitMs);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        QMetaObject::invokeMethod(this, &SpeechSession::onDisconnected, Qt::QueuedConnection);
    }
}

SpeechSession::~SpeechSession() {
    stopWorker();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void SpeechSession::refuse(QWebSocket* socket, int code, const QString& message, int closeWaitMs) {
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
    const QString userId = m_keys ? m_keys(config.apiKey) : QString();
    if (userId.isEmpty()) {
        fail(401, u"The temporary key is invalid or has expired"_s);
        return;
    }
    // Context terms are not used: the dictionary can only take words with a
    // known pronunciation, and the model has no way to guess one.
    m_userId = userId;
    m_bytesPerSecond = 2 * config.channels * config.sampleRate;
    m_state = State::Streaming;
    m_timeout.start(m_limits.idleMs);
    startWorker(config.sampleRate, config.channels);
}

void SpeechSession::startWorker(int sampleRate, int channels) {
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
        case State::Streaming:
            if (data.isEmpty()) {
                m_state = State::Ending;
                m_timeout.stop();
                QMetaObject::invokeMethod(m_worker, &RecognitionWorker::finish, Qt::QueuedConnection);
                return;
            }
            m_audioBytes += data.size();
            m_timeout.start(m_limits.idleMs);
            QMetaObject::invokeMethod(m_worker, "addAudio", Qt::QueuedConnection, Q_ARG(QByteArray, data));
            return;
        case State::Ending:
        case State::Closed:
            return;
    }
}

void SpeechSession::onPartial(const QStringList& words) {
    if (m_state != State::Streaming && m_state != State::Ending) return;
    if (words.isEmpty() && !m_interimShown) return;
    send(tokensMessage(words, false, m_wordsSent));
    m_interimShown = !words.isEmpty();
}

void SpeechSession::onFinal(const QStringList& words) {
    if (m_state != State::Streaming && m_state != State::Ending) return;
    // Also replaces the words the client holds as non-final.
    send(tokensMessage(words, true, m_wordsSent));
    m_wordsSent = m_wordsSent || !words.isEmpty();
    m_interimShown = false;
}

void SpeechSession::onWorkerFinished() {
    if (m_state != State::Ending) return;
    send(finishedMessage());
    close();
}

void SpeechSession::fail(int code, const QString& message) {
    if (m_state == State::Closed) return;
    send(errorMessage(code, message));
    close();
}

void SpeechSession::send(const QByteArray& text) {
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(QString::fromUtf8(text));
}

void SpeechSession::close() {
    settle();
    if (m_socket) closeSocket(m_socket, m_limits.closeWaitMs);
}

void SpeechSession::onDisconnected() {
    settle();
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
        m_usage(m_userId, double(m_audioBytes) / m_bytesPerSecond);
    }
}

void SpeechSession::stopWorker() {
    if (!m_thread) return;
    m_worker->disconnect(this);
    m_worker->cancel();
    m_thread->quit();
    m_thread = nullptr;
    m_worker = nullptr;
}

}  // namespace speech
