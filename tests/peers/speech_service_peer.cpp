/*
 * Implements a local speech-service peer. A loopback TCP or TLS server reads each WebSocket
 * upgrade request itself: it records the headers and may refuse, hold or delay the request before
 * handing the socket to a QWebSocketServer. The request data waits in m_upgrading, keyed by client
 * port, until the QWebSocket appears. It then becomes a SpeechConnection record, with a Live entry
 * at the same index in m_live. The first text frame must be an acceptable configuration; after it,
 * binary frames add up as audio and advance() plays the script steps whose triggers are met,
 * through runStep() and send(). An empty binary frame ends the audio, and endAudio() plays the
 * rest, confirms interim tokens and, by default, sends "finished" and closes.
 */
#include "tests/peers/speech_service_peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "tests/peers/loopback_server.h"

namespace peers {

namespace {

// Upper bound on the bytes peeked while looking for the blank line that ends the upgrade request;
// a head reaching 64 KiB without one gets the socket aborted.
constexpr qsizetype kMaxUpgradeRequest = 64 * 1024;

// Single-line JSON text, the form of every message built here and of what SpeechConnection::sent
// records.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Linear scan that returns the first header whose name matches case-insensitively; an absent
// header gives an empty QByteArray.
QByteArray findHeader(const HeaderList& headers, const QByteArray& name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

// Reason phrase for refuse()'s status line; a status not listed, such as 418, gets the generic
// "Error".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

// The header is trimmed before the case-sensitive "Bearer " prefix test, and the key after it is
// trimmed again: "  Bearer  abc " becomes "Bearer  abc", mid(7) gives " abc", and the result is
// "abc". Another scheme or a missing header yields an empty string.
QString bearerKey(const HeaderList& headers) {
    const QByteArray value = findHeader(headers, "Authorization").trimmed();
    if (!value.startsWith("Bearer ")) return {};
    return QString::fromUtf8(value.mid(7).trimmed());
}

}  // namespace

// Tokens keep their list order; an empty list gives {"tokens":[]}.
QJsonObject tokenMessage(const QList<SpeechToken>& tokens) {
    QJsonArray array;
    for (const SpeechToken& token : tokens) {
        array.append(
            QJsonObject{{QStringLiteral("text"), token.text}, {QStringLiteral("is_final"), token.isFinal}});
    }
    return QJsonObject{{QStringLiteral("tokens"), array}};
}

// --- SpeechStep ---

SpeechStep SpeechStep::afterBytes(qint64 bytes) {
    // advance() compares this against the connection's running total of audio bytes, not the size
    // of a single frame.
    SpeechStep step;
    step.trigger = Trigger::AfterAudioBytes;
    step.audioBytes = bytes;
    return step;
}

// Measured with Live::sinceLastStep, which starts when the configuration is accepted and restarts
// each time advance() plays a step.
SpeechStep SpeechStep::afterDelay(int ms) {
    SpeechStep step;
    step.trigger = Trigger::AfterDelay;
    step.delayMs = ms;
    return step;
}

// Steps play strictly in order, so an AtEndOfAudio step in advance() also holds back every later
// step until the audio has ended.
SpeechStep SpeechStep::atEnd() {
    SpeechStep step;
    step.trigger = Trigger::AtEndOfAudio;
    return step;
}

SpeechStep SpeechStep::tokens(const QList<SpeechToken>& tokens) const {
    return message(tokenMessage(tokens));
}

SpeechStep SpeechStep::message(const QJsonObject& message) const {
    return raw(compact(message));
}

// The action builders copy *this, so the trigger set by the factory is kept and only the action
// and payload change.
SpeechStep SpeechStep::raw(const QByteArray& text) const {
    SpeechStep step = *this;
    step.action = Action::Send;
    step.text = text;
    return step;
}

// closeAfterSend makes runStep() close normally right after the message and return false, so no
// later step plays.
SpeechStep SpeechStep::error(int code, const QString& message) const {
    SpeechStep step = raw(compact(
        QJsonObject{{QStringLiteral("error_code"), code}, {QStringLiteral("error_message"), message}}));
    step.closeAfterSend = true;
    return step;
}

SpeechStep SpeechStep::close() const {
    SpeechStep step = *this;
    step.action = Action::Close;
    return step;
}

// closeSocket() aborts the TCP connection for a drop and skips the close handshake that close()
// performs.
SpeechStep SpeechStep::drop() const {
    SpeechStep step = *this;
    step.action = Action::Drop;
    return step;
}

// --- SpeechConnection ---

QByteArray SpeechConnection::header(const QByteArray& name) const {
    return findHeader(headers, name);
}

// The frames of this connection only, joined in arrival order.
QByteArray SpeechConnection::audio() const {
    return audioFrames.join();
}

// --- SpeechServicePeer ---

struct SpeechServicePeer::Live {
    // A QPointer, so code that runs after the WebSocket is deleted sees null instead of a dangling
    // pointer.
    QPointer<QWebSocket> socket;
    QList<SpeechStep> script;  // the script as it was when the connection opened
    // Index of the first script step not yet played; it only ever increases.
    qsizetype nextStep = 0;
    // Clock for AfterDelay triggers: started when the configuration is accepted and restarted by
    // advance() before each step it plays.
    QElapsedTimer sinceLastStep;
    // Single-shot timer that calls advance() again when an AfterDelay step is not yet due.
    QTimer timer;
    // Set when a close or drop starts or when the socket disconnects. From then on incoming frames
    // are ignored and send() does nothing.
    bool closing = false;
    // The non-final tokens of the latest message: what the service would finalise at the end.
    QJsonArray interim;
};

// This server is never told to listen. Sockets reach it only through handleConnection(), after our
// own TCP or TLS server has accepted them, so its non-secure mode concerns the WebSocket layer
// alone.
SpeechServicePeer::SpeechServicePeer(QObject* parent) : QObject(parent) {
    m_wsServer =
        new QWebSocketServer(QStringLiteral("speech-service-peer"), QWebSocketServer::NonSecureMode, this);
    connect(m_wsServer, &QWebSocketServer::newConnection, this, &SpeechServicePeer::onWebSocketConnected);
}

// shutdown() aborts the sockets first. The Live entries are plain heap objects that nothing else
// owns, so they are deleted here.
SpeechServicePeer::~SpeechServicePeer() {
    shutdown();
    qDeleteAll(m_live);
}

bool SpeechServicePeer::listen(quint16 port) {
    return startListening(std::nullopt, port);
}

bool SpeechServicePeer::listenTls(const QSslConfiguration& serverConfiguration, quint16 port) {
    return startListening(serverConfiguration, port);
}

// Any previous server and its connections are shut down first, so listening again starts fresh.
// m_errorString is passed in to receive the error text.
bool SpeechServicePeer::startListening(const std::optional<QSslConfiguration>& tls, quint16 port) {
    shutdown();
    m_tls = tls.has_value();
    m_server = listenOnLoopback(this, tls, port, &m_errorString);
    if (!m_server) return false;
    // Emitted only once a connection is usable: for TLS, after the server-side handshake.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &SpeechServicePeer::onPendingConnection);
    return true;
}

// The records in m_connections and the Live entries are kept, so what happened stays queryable
// afterwards; held handshakes are forgotten, so a later releaseHandshakes() hands nothing over.
void SpeechServicePeer::shutdown() {
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        // Cleared at once so isListening() and port() report a stopped server before deleteLater
        // runs.
        m_server = nullptr;
    }
    for (Live* live : std::as_const(m_live)) {
        live->timer.stop();
        if (live->socket) live->socket->abort();
    }
    for (const Upgrade& upgrade : std::as_const(m_upgrading)) {
        if (upgrade.socket) upgrade.socket->abort();
    }
    m_held.clear();
}

bool SpeechServicePeer::isListening() const {
    return m_server && m_server->isListening();
}

quint16 SpeechServicePeer::port() const {
    return m_server ? m_server->serverPort() : 0;
}

QUrl SpeechServicePeer::url() const {
    QUrl url;
    url.setScheme(m_tls ? QStringLiteral("wss") : QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(QString::fromLatin1(kPath));
    return url;
}

// readUpgradeRequest() uses up one unit for each complete upgrade request, before the path and key
// checks, so refused attempts are still counted and their headers recorded.
void SpeechServicePeer::refuseConnections(int count, int httpStatus) {
    m_refuseRemaining = count;
    m_refuseStatus = httpStatus;
}

// Loops until the queue is empty because one signal may stand for several connections. Each socket
// deletes itself on disconnect until handOver() removes that link, and it is read at once in case
// the request is already buffered.
void SpeechServicePeer::onPendingConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket) continue;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readUpgradeRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        readUpgradeRequest(socket);
    }
}

// Called on every readyRead until the blank line after the headers has arrived; a partial request
// simply waits for more data.
void SpeechServicePeer::readUpgradeRequest(QTcpSocket* socket) {
    // peek, not read: QWebSocketServer parses the same bytes again after the hand-over.
    const QByteArray head = socket->peek(kMaxUpgradeRequest);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() >= kMaxUpgradeRequest) socket->abort();
        return;
    }
    // The request is complete, so further readyRead signals must not parse it again; after the
    // hand-over the WebSocket server reads this socket.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    // Lines split on '\n' are trimmed, which removes the '\r' of CRLF, and lines with no name
    // before ':' are skipped. "GET /transcribe-websocket?x=1 HTTP/1.1" gives method GET and target
    // "/transcribe-websocket?x=1".
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QByteArray target = requestLine.value(1);
    HeaderList headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // Every complete request is an attempt, whatever happens next, and its headers sit at position
    // attempt-1 in m_attemptHeaders.
    const int attempt = ++m_attempts;
    m_attemptHeaders.append(headers);
    emit connectionAttempted(attempt);

    // The checks run in this order: scripted refusals, then method and path (the query is
    // ignored), then the bearer key. Each refusal ends the request here.
    if (m_refuseRemaining > 0) {
        --m_refuseRemaining;
        refuse(socket, m_refuseStatus, "refused");
        return;
    }
    if (requestLine.value(0) != "GET" || target.split('?').value(0) != kPath) {
        refuse(socket, 404, "no such endpoint");
        return;
    }
    if (m_requireBearer) {
        const QString key = bearerKey(headers);
        // An empty or non-Bearer Authorization header always fails; when a validator is set, the
        // key must also pass it.
        if (key.isEmpty() || (m_keyValidator && !m_keyValidator(key))) {
            refuse(socket, 401, "missing or invalid bearer key");
            return;
        }
    }

    // Keyed by the client port so that onWebSocketConnected() can match this data to the
    // QWebSocket built on the same connection.
    m_upgrading.insert(socket->peerPort(), Upgrade{target, headers, socket});
    // Holding takes precedence over a delay. The delayed hand-over goes through a QPointer, so a
    // socket deleted in the meantime is skipped.
    if (m_holdHandshakes) {
        m_held.append(socket);
        emit handshakeHeld();
    } else if (m_handshakeDelayMs > 0) {
        QTimer::singleShot(m_handshakeDelayMs, this, [this, guard = QPointer<QTcpSocket>(socket)] {
            if (guard) handOver(guard);
        });
    } else {
        handOver(socket);
    }
}

// The signal carries the attempt number, not the refusal count. Status 0 aborts without an answer.
void SpeechServicePeer::refuse(QTcpSocket* socket, int status, const QByteArray& reason) {
    ++m_refused;
    emit connectionRefused(m_attempts);
    if (status == 0) {
        socket->abort();
        return;
    }
    // A minimal HTTP reply with the reason as its body; 503 gives "HTTP/1.1 503 Service
    // Unavailable" and Content-Length 7 for "refused". The deleteLater link from
    // onPendingConnection() frees the socket after it disconnects.
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(reason.size()) +
                  "\r\nConnection: close\r\n\r\n" + reason);
    socket->disconnectFromHost();
}

// m_held is emptied before the loop, and sockets already deleted are skipped through their
// QPointer.
void SpeechServicePeer::releaseHandshakes() {
    const auto held = std::exchange(m_held, {});
    for (const QPointer<QTcpSocket>& socket : held) {
        if (socket) handOver(socket);
    }
}

// A socket that disconnected while it was held or delayed is left alone. The self-delete link is
// removed because the socket's lifetime passes to the WebSocket layer, where
// onWebSocketConnected() reparents it.
void SpeechServicePeer::handOver(QTcpSocket* socket) {
    if (socket->state() != QAbstractSocket::ConnectedState) return;
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    m_wsServer->handleConnection(socket);
    // The request is already buffered, so no further readyRead would start the handshake.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(socket, &QTcpSocket::readyRead, Qt::QueuedConnection);
}

// The index is the position in both m_connections and m_live. The two lists are appended together
// and never shrink here, so an index keeps naming the same connection.
void SpeechServicePeer::onWebSocketConnected() {
    while (QWebSocket* socket = m_wsServer->nextPendingConnection()) {
        socket->setParent(this);
        const int index = int(m_connections.size());
        SpeechConnection record;
        // If no upgrade data matches the port, take() gives a default Upgrade and the record has
        // an empty target and headers.
        const Upgrade upgrade = m_upgrading.take(socket->peerPort());
        record.requestTarget = upgrade.target;
        record.headers = upgrade.headers;
        // The TCP socket now belongs to the WebSocket that wraps it.
        if (upgrade.socket) upgrade.socket->setParent(socket);
        m_connections.append(record);

        auto* live = new Live;
        live->socket = socket;
        // Each connection copies the script, so setScript() only affects connections accepted
        // later.
        live->script = m_script;
        live->timer.setSingleShot(true);
        connect(&live->timer, &QTimer::timeout, this, [this, index] { advance(index); });
        m_live.append(live);

        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString& text) { onText(socket, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, socket](const QByteArray& data) { onBinary(socket, data); });
        // This stops the connection's script for good. The QWebSocket is deleted later, after
        // which Live::socket reads null.
        connect(socket, &QWebSocket::disconnected, this, [this, socket, index] {
            m_connections[index].disconnected = true;
            m_live[index]->timer.stop();
            m_live[index]->closing = true;
            emit clientDisconnected(index);
            socket->deleteLater();
        });
        emit clientConnected(index);
    }
}

// Linear search; returns -1 when no Live entry holds this socket.
int SpeechServicePeer::indexOf(QWebSocket* socket) const {
    for (qsizetype i = 0; i < m_live.size(); ++i) {
        if (m_live[i]->socket == socket) return int(i);
    }
    return -1;
}

// Only the first text frame is parsed as the configuration; later text frames are stored as
// received in otherTextFrames.
void SpeechServicePeer::onText(QWebSocket* socket, const QString& text) {
    const int index = indexOf(socket);
    if (index < 0 || m_live[index]->closing) return;
    SpeechConnection& record = m_connections[index];
    if (!record.configText.isNull()) {
        record.otherTextFrames.append(text.toUtf8());
        return;
    }
    record.configText = text.toUtf8();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(record.configText, &parseError);
    // Code 400 is for a malformed or incomplete configuration. Code 401 is for a key the validator
    // rejects or one that differs from the upgrade request's bearer key, for example bearer "abc"
    // with api_key "xyz".
    int errorCode = 400;
    if (!document.isObject()) {
        record.configError = QStringLiteral("Configuration is not a JSON object");
    } else {
        record.config = document.object();
        record.configError = validateConfig(*record.config);
        if (record.configError.isEmpty()) {
            const QString key = record.config->value(QStringLiteral("api_key")).toString();
            const QString bearer = bearerKey(record.headers);
            if ((m_keyValidator && !m_keyValidator(key)) || (!bearer.isEmpty() && bearer != key)) {
                record.configError = QStringLiteral("Invalid API key");
                errorCode = 401;
            }
        }
    }
    if (!record.configError.isEmpty()) {
        // A refused configuration gets the error message and a normal close, and no script step
        // plays.
        runStep(index, SpeechStep::atEnd().error(errorCode, record.configError));
        return;
    }
    record.configAccepted = true;
    emit configReceived(index, *record.config);
    // The delay clock for the first AfterDelay step starts here, and advance() at once plays any
    // step already due, such as afterBytes(0).
    m_live[index]->sinceLastStep.start();
    advance(index);
}

// Audio before any configuration is answered with error 400 and a close. Frames after a refused
// configuration are ignored.
void SpeechServicePeer::onBinary(QWebSocket* socket, const QByteArray& data) {
    const int index = indexOf(socket);
    if (index < 0 || m_live[index]->closing) return;
    SpeechConnection& record = m_connections[index];
    if (record.configText.isNull()) {
        record.configError = QStringLiteral("Audio received before the configuration");
        runStep(index, SpeechStep::atEnd().error(400, record.configError));
        return;
    }
    if (!record.configAccepted) return;
    // Non-empty frames add to the running total; frames of 1600 and 1600 bytes make 3200, which
    // satisfies afterBytes(3200) on the second frame.
    if (!data.isEmpty()) {
        record.audioFrames.append(data);
        record.audioBytes += data.size();
        emit audioReceived(index, record.audioBytes);
        advance(index);
        return;
    }
    record.endOfAudio = true;
    emit endOfAudio(index);
    Live* live = m_live[index];
    // A pending AfterDelay timer is stopped because endAudio() plays every remaining step anyway.
    live->timer.stop();
    if (m_endOfAudioDelayMs > 0) {
        // The socket is the timer's context, so the delayed end is cancelled if the socket is
        // deleted first.
        QTimer::singleShot(m_endOfAudioDelayMs, live->socket, [this, index] { endAudio(index); });
    } else {
        endAudio(index);
    }
}

// Plays every remaining step without checking its trigger and stops as soon as one closes the
// connection.
void SpeechServicePeer::endAudio(int index) {
    Live* live = m_live[index];
    if (live->closing) return;
    while (live->nextStep < live->script.size()) {
        if (!runStep(index, live->script[live->nextStep++])) return;
    }
    // Like the real service: what was still tentative becomes final once the audio has ended.
    if (m_finalizeAtEnd && !live->interim.isEmpty()) {
        // If the last tokens message held "Hel" and "lo" as final and " wor" as non-final, this
        // sends {"tokens":[{"text":" wor","is_final":true}]}.
        QJsonArray finals;
        for (QJsonValue token : std::as_const(live->interim)) {
            QJsonObject object = token.toObject();
            object.insert(QStringLiteral("is_final"), true);
            finals.append(object);
        }
        send(index, compact(QJsonObject{{QStringLiteral("tokens"), finals}}));
    }
    if (m_finishOnEnd) finishConnection(index);
}

// Steps play in order while their triggers hold. The first step that is not ready stops the loop,
// so later steps wait even when their own triggers are met.
void SpeechServicePeer::advance(int index) {
    Live* live = m_live[index];
    if (live->closing || !m_connections[index].configAccepted) return;
    while (live->nextStep < live->script.size()) {
        const SpeechStep& step = live->script[live->nextStep];
        bool ready = false;
        switch (step.trigger) {
            case SpeechStep::Trigger::AfterAudioBytes:
                ready = m_connections[index].audioBytes >= step.audioBytes;
                break;
            case SpeechStep::Trigger::AfterDelay: {
                // afterDelay(200) checked 50 ms after the previous step arms the timer for 150 ms,
                // and the timeout calls advance() again.
                const qint64 remaining = step.delayMs - live->sinceLastStep.elapsed();
                ready = remaining <= 0;
                if (!ready) live->timer.start(int(remaining));
                break;
            }
            case SpeechStep::Trigger::AtEndOfAudio:
                ready = m_connections[index].endOfAudio;
                break;
        }
        if (!ready) return;
        ++live->nextStep;
        // The clock restarts before the step runs, so the next delay counts from this step.
        live->sinceLastStep.restart();
        if (!runStep(index, step)) return;
    }
}

// The return value says whether the script may go on; only a Send without closeAfterSend keeps the
// connection open.
bool SpeechServicePeer::runStep(int index, const SpeechStep& step) {
    switch (step.action) {
        case SpeechStep::Action::Send:
            send(index, step.text);
            if (step.closeAfterSend) {
                closeSocket(index, false);
                return false;
            }
            return true;
        case SpeechStep::Action::Close:
            closeSocket(index, false);
            return false;
        case SpeechStep::Action::Drop:
            closeSocket(index, true);
            return false;
    }
    return false;
}

// Nothing is sent or recorded once the connection is closing or its socket is gone.
void SpeechServicePeer::send(int index, const QByteArray& text) {
    Live* live = m_live[index];
    if (live->closing || !live->socket) return;
    live->socket->sendTextMessage(QString::fromUtf8(text));
    m_connections[index].sent.append(text);
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // Every non-error JSON object replaces the interim tokens with the non-final ones it carries.
    // A message without "tokens", such as {}, therefore clears them, while text that is not a JSON
    // object leaves them unchanged.
    if (document.isObject() && !document.object().contains(QStringLiteral("error_code"))) {
        live->interim = {};
        for (const QJsonValue token : document.object().value(QStringLiteral("tokens")).toArray()) {
            if (!token.toObject().value(QStringLiteral("is_final")).toBool()) live->interim.append(token);
        }
    }
    emit messageSent(index, text);
}

// The message is sent before closeSocket() because send() does nothing once closing is set.
void SpeechServicePeer::finishConnection(int index) {
    send(index,
         compact(QJsonObject{{QStringLiteral("tokens"), QJsonArray()}, {QStringLiteral("finished"), true}}));
    m_connections[index].finishedSent = true;
    emit finishedSent(index);
    closeSocket(index, false);
}

// Only the first call acts: it marks the connection closing and stops its timer. A normal close
// sends a close frame, while a drop aborts.
void SpeechServicePeer::closeSocket(int index, bool drop) {
    Live* live = m_live[index];
    if (live->closing) return;
    live->closing = true;
    live->timer.stop();
    if (!live->socket) return;
    if (drop) {
        // What the peer records as sent has left it: a drop cuts the connection, not its own log.
        live->socket->flush();
        live->socket->abort();
    } else {
        live->socket->close(QWebSocketProtocol::CloseCodeNormal);
    }
}

// Goes to every connection ever accepted; send() skips those already closing or whose socket is
// gone.
void SpeechServicePeer::sendToAll(const QByteArray& text) {
    for (qsizetype i = 0; i < m_live.size(); ++i) send(int(i), text);
}

void SpeechServicePeer::sendToAll(const QJsonObject& message) {
    sendToAll(compact(message));
}

// closeSocket() ignores connections already closing, so repeated calls have no further effect.
void SpeechServicePeer::closeAll() {
    for (qsizetype i = 0; i < m_live.size(); ++i) closeSocket(int(i), false);
}

void SpeechServicePeer::dropAll() {
    for (qsizetype i = 0; i < m_live.size(); ++i) closeSocket(int(i), true);
}

// Counts records whose disconnected handler has not yet run; a connection that is closing still
// counts as open until then.
int SpeechServicePeer::openConnectionCount() const {
    int open = 0;
    for (const SpeechConnection& connection : m_connections) open += connection.disconnected ? 0 : 1;
    return open;
}

// In connection order, with one entry for each connection whose first text frame parsed as an
// object, refused configurations included.
QList<QJsonObject> SpeechServicePeer::configs() const {
    QList<QJsonObject> configs;
    for (const SpeechConnection& connection : m_connections) {
        if (connection.config) configs.append(*connection.config);
    }
    return configs;
}

// Connections that never sent a text frame are left out.
QList<QByteArray> SpeechServicePeer::configTexts() const {
    QList<QByteArray> texts;
    for (const SpeechConnection& connection : m_connections) {
        if (!connection.configText.isNull()) texts.append(connection.configText);
    }
    return texts;
}

// Frames are grouped by connection, and within each connection they keep arrival order.
QList<QByteArray> SpeechServicePeer::audioFrames() const {
    QList<QByteArray> frames;
    for (const SpeechConnection& connection : m_connections) frames += connection.audioFrames;
    return frames;
}

QByteArray SpeechServicePeer::audio() const {
    return audioFrames().join();
}

qint64 SpeechServicePeer::audioBytes() const {
    qint64 total = 0;
    for (const SpeechConnection& connection : m_connections) total += connection.audioBytes;
    return total;
}

// True if any connection, not only the latest, received the empty frame.
bool SpeechServicePeer::endOfAudioReceived() const {
    for (const SpeechConnection& connection : m_connections) {
        if (connection.endOfAudio) return true;
    }
    return false;
}

// Covers refused attempts too; an empty array when no request has arrived or the latest had no
// Authorization header.
QByteArray SpeechServicePeer::lastAuthorization() const {
    return m_attemptHeaders.isEmpty() ? QByteArray() : findHeader(m_attemptHeaders.last(), "Authorization");
}

// Every expected member is checked, but only the first problem in the listed order is reported, so
// a configuration missing both "model" and "context" yields Missing member "model". The numbers
// must equal exactly 1 and 16000.
QString SpeechServicePeer::validateConfig(const QJsonObject& config) {
    const auto expect = [&config](const char* member, auto predicate, const char* what) -> QString {
        const QJsonValue value = config.value(QLatin1String(member));
        if (value.isUndefined()) return QStringLiteral("Missing member \"%1\"").arg(QLatin1String(member));
        if (!predicate(value))
            return QStringLiteral("Member \"%1\" must be %2").arg(QLatin1String(member), QLatin1String(what));
        return {};
    };
    const auto isStringList = [](const QJsonValue& value) {
        if (!value.isArray()) return false;
        for (const QJsonValue& entry : value.toArray()) {
            if (!entry.isString()) return false;
        }
        return true;
    };
    const QList<QString> problems = {
        expect(
            "api_key", [](const QJsonValue& v) { return v.isString() && !v.toString().isEmpty(); },
            "a non-empty string"),
        expect(
            "model", [](const QJsonValue& v) { return v.isString() && !v.toString().isEmpty(); },
            "a non-empty string"),
        expect(
            "audio_format", [](const QJsonValue& v) { return v.toString() == QLatin1String("s16le"); },
            "\"s16le\""),
        expect(
            "num_channels", [](const QJsonValue& v) { return v.isDouble() && v.toDouble() == 1; }, "1"),
        expect(
            "sample_rate", [](const QJsonValue& v) { return v.isDouble() && v.toDouble() == 16000; },
            "16000"),
        expect(
            "enable_language_identification", [](const QJsonValue& v) { return v.isBool(); }, "a boolean"),
        expect(
            "enable_speaker_diarization", [](const QJsonValue& v) { return v.isBool(); }, "a boolean"),
        expect("language_hints", isStringList, "an array of strings"),
        expect(
            "context", [](const QJsonValue& v) { return v.isObject(); }, "an object"),
    };
    // An empty string means that member passed.
    for (const QString& problem : problems) {
        if (!problem.isEmpty()) return problem;
    }
    // Both parts of context are optional. general, if present, must be an array whose entries have
    // string "key" and "value"; a non-object entry fails because toObject() gives an empty object.
    // terms, if present, must be an array of strings.
    const QJsonObject context = config.value(QStringLiteral("context")).toObject();
    const QJsonValue general = context.value(QStringLiteral("general"));
    if (!general.isUndefined()) {
        if (!general.isArray()) return QStringLiteral("context.general must be an array");
        for (const QJsonValue& entry : general.toArray()) {
            const QJsonObject pair = entry.toObject();
            if (!pair.value(QStringLiteral("key")).isString() ||
                !pair.value(QStringLiteral("value")).isString())
                return QStringLiteral("context.general entries must be {\"key\",\"value\"} strings");
        }
    }
    const QJsonValue terms = context.value(QStringLiteral("terms"));
    if (!terms.isUndefined() && !isStringList(terms))
        return QStringLiteral("context.terms must be an array of strings");
    return {};
}

// A small scanner, not a full parser. After the opening brace it tracks nesting depth and takes
// the first string at the start, and after each top-level comma, as a member name, so
// {"b":1,"a":{"c":2}} gives b, a. Text that does not start with '{' gives an empty list.
QStringList SpeechServicePeer::memberOrder(const QByteArray& text) {
    QStringList names;
    qsizetype i = 0;
    const auto skipSpace = [&] {
        while (i < text.size() && QChar::isSpace(uchar(text[i]))) ++i;
    };
    // Returns the raw string at i (after the opening quote is consumed by the caller's check).
    const auto readString = [&]() -> QByteArray {
        // The returned slice includes both quotes. A backslash skips the character after it, so an
        // escaped quote does not end the string.
        const qsizetype start = i;
        ++i;
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        ++i;
        return text.mid(start, i - start);
    };
    skipSpace();
    if (i >= text.size() || text[i] != '{') return names;
    ++i;
    // Nesting below the top-level object; strings read at depth 0 are the only candidate names.
    int depth = 0;
    bool expectKey = true;
    while (i < text.size()) {
        skipSpace();
        if (i >= text.size()) break;
        const char c = text[i];
        if (c == '"') {
            const QByteArray quoted = readString();
            if (depth == 0 && expectKey) {
                names.append(QJsonDocument::fromJson("[" + quoted + "]").array().first().toString());
                expectKey = false;
            }
            continue;
        }
        // A closing bracket at depth 0 is the object's own closing brace, which ends the scan.
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
            if (depth == 0) break;
            --depth;
        }
        if (c == ',' && depth == 0) expectKey = true;
        ++i;
    }
    return names;
}

}  // namespace peers
