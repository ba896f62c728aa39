#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QThread;
class QWebSocket;

namespace speech {

class DecoderPool;
class RecognitionWorker;

// Time limits of one stream; tests shorten them.
struct SessionLimits {
    int configWaitMs = 10000;  // from connect to the configuration message
    int idleMs = 20000;        // without audio or keepalive while streaming
    int closeWaitMs = 5000;    // for the client's close handshake
    qint64 maxMessageBytes = 1 << 20;
};

// One client's stream: the configuration first, then PCM frames until the
// empty end-of-audio frame, answered with tokens and "finished". Every
// failure is told to the client as {"error_code","error_message"} before
// the close. Emits ended() once the socket is gone.
class SpeechSession : public QObject {
    Q_OBJECT
public:
    using KeyResolver = std::function<QString(const QString&)>;
    using UsageSink = std::function<void(const QString&, double)>;

    // Takes the socket. Worker threads are parented to threadOwner, which
    // must outlive them (it joins them when it goes).
    SpeechSession(QWebSocket* socket, KeyResolver keys, UsageSink usage, std::shared_ptr<DecoderPool> pool,
                  QObject* threadOwner, SessionLimits limits = {}, QObject* parent = nullptr);
    ~SpeechSession() override;

    // Tells a client that cannot be served why, then closes its socket.
    static void refuse(QWebSocket* socket, int code, const QString& message, int closeWaitMs);

signals:
    void ended();

private:
    enum class State { AwaitingConfig, Streaming, Ending, Closed };

    void onText(const QString& text);
    void onBinary(const QByteArray& data);
    void onDisconnected();
    void configure(const QString& text);
    void startWorker(int sampleRate, int channels);
    void onPartial(const QStringList& words);
    void onFinal(const QStringList& words);
    void onWorkerFinished();
    void fail(int code, const QString& message);
    void send(const QByteArray& text);
    void close();
    void settle();
    void stopWorker();

    QPointer<QWebSocket> m_socket;
    KeyResolver m_keys;
    UsageSink m_usage;
    std::shared_ptr<DecoderPool> m_pool;
    QPointer<QObject> m_threadOwner;
    SessionLimits m_limits;

    State m_state = State::AwaitingConfig;
    QString m_userId;
    int m_bytesPerSecond = 32000;
    qint64 m_audioBytes = 0;
    bool m_usageReported = false;
    bool m_endedEmitted = false;
    bool m_wordsSent = false;     // a final word went out: later words need a leading space
    bool m_interimShown = false;  // the client holds non-final words
    QTimer m_timeout;
    QThread* m_thread = nullptr;
    RecognitionWorker* m_worker = nullptr;
};

}  // namespace speech
