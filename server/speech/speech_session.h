#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "server/speech_grant.h"

class QThread;
class QWebSocket;

namespace speech {

class DecoderPool;
class RecognitionWorker;

// Time limits of one stream; tests shorten them.
struct SessionLimits {
    int configWaitMs = 5000;  // from connect to the configuration message
    int idleMs = 20000;       // without audio or keepalive while streaming
    int closeWaitMs = 5000;   // for the client's close handshake
    int burstSeconds = 30;    // audio may run this far ahead of real time (or of recognition), no further
    qint64 maxMessageBytes = 1 << 20;
};

// Where a stream with a valid key takes its place: the hub's limits.
struct StreamGate {
    struct Refusal {
        int code;
        QString message;
    };
    std::function<std::optional<Refusal>(const QString& key)> claim;
    std::function<void(const QString& key)> release;
    // Adds to the seconds a user's open streams have carried and not stored
    // yet; returns that total, so streams of one user share the allowance.
    std::function<double(const QString& user, double seconds)> spend;
};

// One client's stream: the configuration first, then PCM frames until the
// empty end-of-audio frame, answered with tokens and "finished". Every
// failure is told to the client as {"error_code","error_message"} before
// the close. Emits ended() once the socket is gone.
class SpeechSession : public QObject {
    Q_OBJECT
public:
    using KeyResolver = std::function<SpeechGrant(const QString&)>;
    using UsageSink = std::function<void(const SpeechUsage&)>;

    // Takes the socket. Worker threads are parented to threadOwner, which
    // must outlive them (it joins them when it goes).
    SpeechSession(QWebSocket* socket, KeyResolver keys, UsageSink usage, StreamGate gate,
                  std::shared_ptr<DecoderPool> pool, QObject* threadOwner, SessionLimits limits = {},
                  QObject* parent = nullptr);
    ~SpeechSession() override;

    // Tells a client that cannot be served why, then closes its socket.
    static void refuse(QWebSocket* socket, int code, const QString& message, int closeWaitMs);

    // The server is stopping: the client is told, its usage stored, the socket closed.
    void shutDown();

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
    void countAudio(qint64 bytes);
    double countedSeconds() const;
    void fail(int code, const QString& message);
    void send(const QByteArray& text);
    void close(int closeCode = 1000);
    void settle();
    void stopWorker();
    void releasePlace();

    QPointer<QWebSocket> m_socket;
    KeyResolver m_keys;
    UsageSink m_usage;
    StreamGate m_gate;
    std::shared_ptr<DecoderPool> m_pool;
    QPointer<QObject> m_threadOwner;
    SessionLimits m_limits;

    State m_state = State::AwaitingConfig;
    QString m_key;
    bool m_claimed = false;  // holds one of the hub's places
    QString m_userId;
    double m_remainingSeconds = -1;
    int m_bytesPerSecond = 32000;
    qint64 m_audioBytes = 0;
    QElapsedTimer m_audioClock;  // since the first audio frame
    qint64 m_lastAudioMs = 0;
    qint64 m_audioWallMs = 0;  // time over which audio kept arriving
    bool m_usageReported = false;
    bool m_endedEmitted = false;
    bool m_wordsSent = false;     // a final word went out: later words need a leading space
    bool m_interimShown = false;  // the client holds non-final words
    QTimer m_timeout;
    QThread* m_thread = nullptr;
    RecognitionWorker* m_worker = nullptr;
};

}  // namespace speech
