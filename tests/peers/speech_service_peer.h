#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace peers {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct SpeechToken {
    QString text;
    bool isFinal = true;
};

// {"tokens":[{"text":…,"is_final":…},…]}
QJsonObject tokenMessage(const QList<SpeechToken>& tokens);

// One step of the reply script, played in order on every accepted connection. A step waits for its
// trigger and for every step before it, so a script reads like the conversation it produces:
//   { SpeechStep::afterBytes(3200).tokens({{"Hel", true}, {"lo", true}, {" wor", false}}),
//     SpeechStep::afterDelay(200).message({}),
//     SpeechStep::atEnd().tokens({{" world", true}}) }
// When the client sends the empty end-of-audio frame, every step not yet played runs (triggers ignored,
// after the end-of-audio delay if one is set), the tokens still non-final are sent again as final, then
// {"tokens":[],"finished":true} is sent and the connection closed — as the real service does.
struct SpeechStep {
    enum class Trigger { AfterAudioBytes, AfterDelay, AtEndOfAudio };
    enum class Action { Send, Close, Drop };

    // Once this connection has received `bytes` bytes of audio in total.
    static SpeechStep afterBytes(qint64 bytes);
    // `ms` after the previous step ran (after the configuration for the first step).
    static SpeechStep afterDelay(int ms);
    // Only when the audio has ended.
    static SpeechStep atEnd();

    SpeechStep tokens(const QList<SpeechToken>& tokens) const;
    SpeechStep message(const QJsonObject& message) const;
    // Sent as a text frame exactly as given (garbage, truncated JSON…).
    SpeechStep raw(const QByteArray& text) const;
    // {"error_code":code,"error_message":message}, then a normal close, as the service does.
    SpeechStep error(int code, const QString& message) const;
    // A normal close handshake without any message.
    SpeechStep close() const;
    // The TCP connection is cut without a close frame.
    SpeechStep drop() const;

    Trigger trigger = Trigger::AfterAudioBytes;
    qint64 audioBytes = 0;
    int delayMs = 0;
    Action action = Action::Send;
    QByteArray text;
    bool closeAfterSend = false;
};

// What one accepted connection saw.
struct SpeechConnection {
    QByteArray requestTarget;           // path and query of the upgrade request
    HeaderList headers;                 // the upgrade request's headers, in order
    QByteArray configText;              // the first text frame, as received
    std::optional<QJsonObject> config;  // set when configText was a JSON object
    bool configAccepted = false;
    QString configError;            // why the configuration was refused
    QList<QByteArray> audioFrames;  // non-empty binary frames, in order
    qint64 audioBytes = 0;
    bool endOfAudio = false;            // the empty binary frame arrived
    QList<QByteArray> otherTextFrames;  // text frames after the configuration (keepalive, …)
    QList<QByteArray> sent;             // text frames the peer sent
    bool finishedSent = false;
    bool disconnected = false;

    QByteArray header(const QByteArray& name) const;  // first match, case-insensitive
    QByteArray audio() const;
};

// A local stand-in for the real-time speech service: a WebSocket endpoint at "/transcribe-websocket"
// on 127.0.0.1 that checks the configuration message, records the audio and answers from a script.
//
// Connections are accepted by our own TCP (or TLS) server and handed to QWebSocketServer only after
// the upgrade request has been read, which is what lets the peer refuse, hold or delay a handshake
// and record the headers of every attempt.
class SpeechServicePeer : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPath = "/transcribe-websocket";

    explicit SpeechServicePeer(QObject* parent = nullptr);
    ~SpeechServicePeer() override;

    bool listen(quint16 port = 0);
    bool listenTls(const QSslConfiguration& serverConfiguration, quint16 port = 0);
    // Stops listening and drops every connection.
    void shutdown();
    bool isListening() const;
    quint16 port() const;
    // ws://127.0.0.1:{port}/transcribe-websocket (wss:// with TLS)
    QUrl url() const;
    QString errorString() const { return m_errorString; }

    // --- behaviour, for every connection accepted from now on ---
    void setScript(const QList<SpeechStep>& script) { m_script = script; }
    // With false the end-of-audio frame only plays the remaining steps: no "finished", no close.
    void setFinishOnEndOfAudio(bool finish) { m_finishOnEnd = finish; }
    // The service's last words and "finished" come this long after the end-of-audio frame.
    void setEndOfAudioDelay(int ms) { m_endOfAudioDelayMs = ms; }
    // With false the tokens still non-final at the end stay unconfirmed.
    void setFinalizeAtEnd(bool finalize) { m_finalizeAtEnd = finalize; }
    // Checks the configuration's "api_key" (and a bearer key when one is sent); a rejected key gets
    // error 401 and a close. Without a validator every non-empty key is accepted.
    void setApiKeyValidator(std::function<bool(const QString&)> validator) {
        m_keyValidator = std::move(validator);
    }
    // Refuses upgrade requests that do not carry "Authorization: Bearer <key>" (HTTP 401).
    void setRequireBearer(bool require) { m_requireBearer = require; }

    // --- faults ---
    // The next `count` upgrade requests are refused: with an HTTP status (e.g. 503), or, with
    // status 0, by closing the TCP connection without an answer.
    void refuseConnections(int count, int httpStatus = 503);
    // The 101 answer is sent `ms` after the upgrade request arrived.
    void setHandshakeDelay(int ms) { m_handshakeDelayMs = ms; }
    // Upgrade requests wait until releaseHandshakes() (forever if never released).
    void setHoldHandshakes(bool hold) { m_holdHandshakes = hold; }
    void releaseHandshakes();
    int heldHandshakeCount() const { return int(m_held.size()); }

    // --- acting by hand on the open connections ---
    void sendToAll(const QByteArray& text);
    void sendToAll(const QJsonObject& message);
    void closeAll();
    void dropAll();

    // --- what happened ---
    int attemptCount() const { return m_attempts; }  // TCP connections that sent an upgrade request
    int refusedCount() const { return m_refused; }
    int connectionCount() const { return int(m_connections.size()); }  // upgraded connections
    int openConnectionCount() const;
    const QList<SpeechConnection>& connections() const { return m_connections; }
    const SpeechConnection& lastConnection() const { return m_connections.last(); }
    QList<QJsonObject> configs() const;
    QList<QByteArray> configTexts() const;
    // All audio frames and their concatenation, across connections, in arrival order.
    QList<QByteArray> audioFrames() const;
    QByteArray audio() const;
    qint64 audioBytes() const;
    bool endOfAudioReceived() const;
    // Headers of every upgrade request, refused ones included.
    const QList<HeaderList>& attemptHeaders() const { return m_attemptHeaders; }
    // "Authorization" of the latest upgrade request.
    QByteArray lastAuthorization() const;

    // Top-level member names of a JSON object text, in the order written (QJsonObject sorts them).
    static QStringList memberOrder(const QByteArray& jsonObjectText);
    // Why a configuration would be refused; empty when it is acceptable.
    static QString validateConfig(const QJsonObject& config);

signals:
    void connectionAttempted(int attempt);
    void connectionRefused(int attempt);
    void handshakeHeld();
    void clientConnected(int index);
    void configReceived(int index, const QJsonObject& config);
    void audioReceived(int index, qint64 connectionBytes);
    void endOfAudio(int index);
    void messageSent(int index, const QByteArray& text);
    void finishedSent(int index);
    void clientDisconnected(int index);

private:
    struct Live;
    struct Upgrade {
        QByteArray target;
        HeaderList headers;
        QPointer<QTcpSocket> socket;
    };

    bool startListening(const std::optional<QSslConfiguration>& tls, quint16 port);
    void onPendingConnection();
    void readUpgradeRequest(QTcpSocket* socket);
    void refuse(QTcpSocket* socket, int status, const QByteArray& reason);
    void handOver(QTcpSocket* socket);
    void onWebSocketConnected();
    void onText(QWebSocket* socket, const QString& text);
    void onBinary(QWebSocket* socket, const QByteArray& data);
    void advance(int index);
    bool runStep(int index, const SpeechStep& step);
    void send(int index, const QByteArray& text);
    void endAudio(int index);
    void finishConnection(int index);
    void closeSocket(int index, bool drop);
    int indexOf(QWebSocket* socket) const;

    QTcpServer* m_server = nullptr;
    QWebSocketServer* m_wsServer = nullptr;
    bool m_tls = false;
    QString m_errorString;

    QList<SpeechStep> m_script;
    bool m_finishOnEnd = true;
    int m_endOfAudioDelayMs = 0;
    bool m_finalizeAtEnd = true;
    std::function<bool(const QString&)> m_keyValidator;
    bool m_requireBearer = false;
    int m_refuseRemaining = 0;
    int m_refuseStatus = 503;
    int m_handshakeDelayMs = 0;
    bool m_holdHandshakes = false;
    QList<QPointer<QTcpSocket>> m_held;

    int m_attempts = 0;
    int m_refused = 0;
    QList<HeaderList> m_attemptHeaders;
    // Upgrade request data waiting for its WebSocket, by the client's port.
    QHash<quint16, Upgrade> m_upgrading;
    QList<SpeechConnection> m_connections;
    QList<Live*> m_live;  // parallel to m_connections
};

}  // namespace peers
