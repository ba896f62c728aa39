/*
 * Loopback HTTP/1.x server, plain or TLS, that tests point the app at: onReadable parses requests
 * out of each connection's byte buffer (Content-Length or chunked), records them, and queues them
 * per connection. processNext serves one request at a time per connection, so pipelined replies go
 * out in order. dispatch applies any per-path BackendFault (drop, hold, delay or a canned status
 * and body, optionally limited by times) or hands the request to handle. handle resolves the
 * caller, enforces Accept on the mode endpoints, runs BackendApi over an in-memory SqlStore, and
 * shapeForTests rewrites selected replies. The remaining methods let tests seed plans, usage and
 * preferences and read back requests and reports.
 */
#include "tests/peers/backend_peer.h"

#include <QJsonDocument>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "server/backend_api.h"
#include "server/speech_keys.h"
#include "server/sql_store.h"
#include "tests/peers/loopback_server.h"

namespace peers {

namespace {

// A head with no blank line after 64 KiB is refused with 431; a declared length over 16 MiB gets
// 413, and a chunk larger than that gets 400.
constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 16 * 1024 * 1024;

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Any status not listed gets the generic phrase, so the status line is always well formed; for
// example 406 goes out as "406 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// Error shape shared by protocol errors and canned faults: {"IsError":true,"Error":message}.
QByteArray errorBody(const QString& message) {
    return compact(QJsonObject{{QStringLiteral("IsError"), true}, {QStringLiteral("Error"), message}});
}

// Incomplete means wait for more bytes, Invalid means answer 400 and close.
enum class Parse { Incomplete, Complete, Invalid };

// Decodes a chunked body that starts at `from`; on Complete, `consumed` is where the message ends.
Parse decodeChunked(const QByteArray& buffer, qsizetype from, QByteArray& body, qsizetype& consumed) {
    // Cleared because parsing restarts from `from` each time more bytes arrive.
    body.clear();
    qsizetype at = from;
    while (true) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", at);
        if (lineEnd < 0) return Parse::Incomplete;
        bool ok = false;
        // Extensions after ';' are dropped and the size is read as hex: "1a;x=y" gives 26.
        const qlonglong size = buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > kMaxBody) return Parse::Invalid;
        at = lineEnd + 2;
        if (size == 0) {
            // Trailer fields, if any, end with an empty line.
            while (true) {
                const qsizetype end = buffer.indexOf("\r\n", at);
                if (end < 0) return Parse::Incomplete;
                const bool empty = end == at;
                at = end + 2;
                if (empty) break;
            }
            consumed = at;
            return Parse::Complete;
        }
        // Waits until the chunk data and its trailing CRLF are both in the buffer, then requires
        // those two bytes to be exactly CRLF.
        if (buffer.size() < at + size + 2) return Parse::Incomplete;
        body += buffer.mid(at, size);
        if (buffer.mid(at + size, 2) != "\r\n") return Parse::Invalid;
        at += size + 2;
    }
}

}  // namespace

// --- HttpRequest ---

QByteArray HttpRequest::header(const QByteArray& name) const {
    // Returns the first match, ignoring case, and an empty array when the header is absent;
    // hasHeader tells absent apart from empty.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// A body that is not a JSON object yields an empty object.
QJsonObject HttpRequest::json() const {
    return QJsonDocument::fromJson(body).object();
}

// Empty pieces are skipped ("a=1&&b" gives two fields), a piece without '=' gets an empty value,
// and order and duplicates are kept. Example: "a+b=%2B" gives ("a b", "+").
QList<QPair<QString, QString>> HttpRequest::formFields() const {
    // '+' is a space in form bodies and must become one before percent-decoding (which may yield '+').
    const auto decode = [](QByteArray part) {
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' ')));
    };
    QList<QPair<QString, QString>> fields;
    for (const QByteArray& pair : body.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype equals = pair.indexOf('=');
        fields.append(equals < 0 ? qMakePair(decode(pair), QString())
                                 : qMakePair(decode(pair.left(equals)), decode(pair.mid(equals + 1))));
    }
    return fields;
}

// First field with that name; a missing field and an empty value both give an empty string.
QString HttpRequest::formValue(const QString& name) const {
    for (const auto& [key, value] : formFields()) {
        if (key == name) return value;
    }
    return {};
}

// --- BackendFault ---

BackendFault BackendFault::status(int status, const QByteArray& body) {
    // A null body leaves replyBody unset, so dispatch builds an error body from the status later;
    // an empty but non-null body is sent as empty.
    BackendFault fault;
    fault.statusCode = status;
    if (!body.isNull()) fault.replyBody = body;
    return fault;
}

BackendFault BackendFault::body(const QByteArray& body, int status) {
    BackendFault fault;
    fault.statusCode = status;
    fault.replyBody = body;
    return fault;
}

// Truncated JSON: dispatch cannot parse it, so the reply goes out as text/plain.
BackendFault BackendFault::malformed() {
    return body("{\"truncated\": [1, 2");
}

// No status and no body, so after the pause the request is answered by the real handler.
BackendFault BackendFault::delay(int ms) {
    return BackendFault().delayed(ms);
}

BackendFault BackendFault::hold() {
    BackendFault fault;
    fault.held = true;
    return fault;
}

BackendFault BackendFault::drop() {
    BackendFault fault;
    fault.dropped = true;
    return fault;
}

// Copy-and-modify, so builders chain, for example status(500).times(2).
BackendFault BackendFault::delayed(int ms) const {
    BackendFault fault = *this;
    fault.delayMs = ms;
    return fault;
}

BackendFault BackendFault::times(int count) const {
    BackendFault fault = *this;
    fault.remaining = count;
    return fault;
}

// --- BackendPeer ---

struct BackendPeer::Connection : QObject {
    // Parented to the Connection, so deleting the Connection also deletes the socket.
    QTcpSocket* socket = nullptr;
    int id = 0;
    QByteArray buffer;
    QList<HttpRequest> queue;  // parsed, waiting for the reply before them (pipelining)
    // True from dispatch until sendReply, so later pipelined requests stay queued meanwhile.
    bool busy = false;
    // Set once the connection is closed or closing; every later read, dispatch and delayed reply
    // checks it and stops.
    bool broken = false;
};

// The store is opened in the constructor, so seeding and reading work before listen is called.
BackendPeer::BackendPeer(QObject* parent) : QObject(parent), m_defaultSubData(defaultSubData()) {
    openStore();
}

BackendPeer::~BackendPeer() {
    shutdown();
}

// Plan returned for any subject without an entry of its own.
QJsonObject BackendPeer::defaultSubData() {
    return QJsonObject{
        {QStringLiteral("planName"), QStringLiteral("FREE")},
        {QStringLiteral("planID"), QStringLiteral("free")},
        {QStringLiteral("maxAllowedSeconds"), 300},
        {QStringLiteral("currentMonthUsageSeconds"), 0},
        {QStringLiteral("hourPackRemainingSeconds"), 0},
        {QStringLiteral("isOrganizationBilling"), false},
        {QStringLiteral("isOrganizationOwner"), false},
        {QStringLiteral("organizationMemberCount"), 0},
    };
}

QJsonObject BackendPeer::mode(const QString& id, const QString& name, const QString& displayLabel,
                              const QString& colorHex, const QString& defaultHotkey,
                              const QString& targetLanguage) {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("displayLabel"), displayLabel},
        {QStringLiteral("colorHex"), colorHex},
        {QStringLiteral("defaultHotkey"), defaultHotkey},
        {QStringLiteral("targetLanguage"), targetLanguage},
    };
}

bool BackendPeer::listen(quint16 port) {
    return startListening(std::nullopt, port);
}

bool BackendPeer::listenTls(const QSslConfiguration& serverConfiguration, quint16 port) {
    return startListening(serverConfiguration, port);
}

// Shuts down first, so calling listen again replaces the server and drops existing connections.
// m_tls chooses the scheme baseUrl reports.
bool BackendPeer::startListening(const std::optional<QSslConfiguration>& tls, quint16 port) {
    shutdown();
    m_tls = tls.has_value();
    m_server = listenOnLoopback(this, tls, port, &m_errorString);
    if (!m_server) return false;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &BackendPeer::onPendingConnection);
    return true;
}

// Iterates over a copy because closeConnection removes entries from m_connections. Held requests
// are forgotten without a reply, while held entries in m_faults stay.
void BackendPeer::shutdown() {
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    const auto connections = m_connections;
    for (Connection* connection : connections) closeConnection(connection);
    m_held.clear();
}

quint16 BackendPeer::port() const {
    // Zero while not listening.
    return m_server ? m_server->serverPort() : 0;
}

QString BackendPeer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
}

// Drains every pending socket. Reading once at once picks up bytes that arrived before the signal
// was connected.
void BackendPeer::onPendingConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket) continue;
        auto* connection = new Connection;
        connection->setParent(this);
        connection->socket = socket;
        connection->id = ++m_connectionCount;
        socket->setParent(connection);
        m_connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { onReadable(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, connection] { closeConnection(connection); });
        onReadable(connection);
    }
}

// The removeOne guard makes repeat calls harmless; signals are disconnected before abort so the
// resulting disconnected signal does not call back in.
void BackendPeer::closeConnection(Connection* connection) {
    if (!m_connections.removeOne(connection)) return;
    connection->broken = true;
    connection->socket->disconnect(this);
    connection->socket->abort();
    connection->deleteLater();
}

// Only connections with no reply pending, nothing queued and no partial bytes are closed, and
// gracefully; busy ones are left alone.
void BackendPeer::closeIdleConnections() {
    const auto connections = m_connections;
    for (Connection* connection : connections) {
        if (connection->busy || !connection->queue.isEmpty() || !connection->buffer.isEmpty()) continue;
        m_connections.removeOne(connection);
        connection->broken = true;
        connection->socket->disconnect(this);
        connection->socket->disconnectFromHost();
        connection->deleteLater();
    }
}

// Loops so that one read holding several pipelined requests yields them all; it stops on
// incomplete data or once a protocol error has closed the connection.
void BackendPeer::onReadable(Connection* connection) {
    if (connection->broken) return;
    connection->buffer += connection->socket->readAll();
    while (!connection->broken) {
        QByteArray& buffer = connection->buffer;
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (buffer.size() > kMaxHead)
                sendRaw(connection, 431, errorBody(QStringLiteral("Header too large")), true);
            return;
        }
        // Splitting on '\n' and trimming each line strips the '\r' from CRLF.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        HttpRequest request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.version = requestLine.value(2);
        // Exactly three parts, an absolute path target and an HTTP/1.x version: "GET /x?y=1
        // HTTP/1.1" passes.
        if (requestLine.size() != 3 || request.method.isEmpty() || !request.target.startsWith('/') ||
            !request.version.startsWith("HTTP/1.")) {
            sendRaw(connection, 400, errorBody(QStringLiteral("Malformed request line")), true);
            return;
        }
        // The query is dropped, so fault lookup and the endpoints see only the path.
        request.path = request.target.split('?').value(0);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Rejects lines with no colon and lines whose name is empty.
            if (colon <= 0) {
                sendRaw(connection, 400, errorBody(QStringLiteral("Malformed header line")), true);
                return;
            }
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }

        qsizetype consumed = 0;
        const qsizetype bodyStart = headEnd + 4;
        // Chunked takes precedence: Content-Length is not read when chunked is present.
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            const Parse parse = decodeChunked(buffer, bodyStart, request.body, consumed);
            if (parse == Parse::Incomplete) return;
            if (parse == Parse::Invalid) {
                sendRaw(connection, 400, errorBody(QStringLiteral("Malformed chunked body")), true);
                return;
            }
        } else {
            // With no Content-Length the body is empty.
            qlonglong length = 0;
            if (request.hasHeader("Content-Length")) {
                bool ok = false;
                length = request.header("Content-Length").toLongLong(&ok);
                if (!ok || length < 0) {
                    sendRaw(connection, 400, errorBody(QStringLiteral("Bad Content-Length")), true);
                    return;
                }
                if (length > kMaxBody) {
                    sendRaw(connection, 413, errorBody(QStringLiteral("Body too large")), true);
                    return;
                }
            }
            if (buffer.size() < bodyStart + length) return;
            request.body = buffer.mid(bodyStart, length);
            consumed = bodyStart + length;
        }
        // Removes only this message, leaving the next pipelined request at the buffer's start.
        buffer.remove(0, consumed);

        request.connectionId = connection->id;
        request.receivedAt = QDateTime::currentDateTime();
        // Recorded before faults apply, so dropped and held requests still show up in requests().
        m_requests.append(request);
        emit requestReceived(QString::fromLatin1(request.method), QString::fromLatin1(request.path));
        connection->queue.append(request);
        processNext(connection);
    }
}

void BackendPeer::processNext(Connection* connection) {
    if (connection->broken || connection->busy || connection->queue.isEmpty()) return;
    connection->busy = true;
    dispatch(connection, connection->queue.takeFirst());
}

void BackendPeer::dispatch(Connection* connection, const HttpRequest& request) {
    const QString path = QString::fromLatin1(request.path);
    std::optional<BackendFault> fault;
    // Faults are counted down only when remaining is above zero, so a fault without times()
    // applies indefinitely. With times(2), the first use goes 2→1, the second 1→0 and erases it,
    // and the third reaches handle.
    if (auto it = m_faults.find(path); it != m_faults.end()) {
        fault = *it;
        if (it->remaining > 0 && --it->remaining == 0) m_faults.erase(it);
    }
    if (!fault) {
        sendReply(connection, request, handle(request));
        return;
    }
    // Reported with status 0 and the connection aborted; nothing is written.
    if (fault->dropped) {
        emit replied(QString::fromLatin1(request.method), path, 0);
        closeConnection(connection);
        return;
    }
    // Left busy, so later requests on this connection wait until releaseHeld answers this one.
    if (fault->held) {
        m_held.append({QPointer<QObject>(connection), request});
        return;
    }
    // Captures by value because it may run after dispatch returns. The timer's context is the
    // connection, so deleting the connection cancels a pending delay.
    const auto respond = [this, connection, request, fault] {
        if (connection->broken) return;
        // A fault with neither status nor body only delays the real answer.
        if (fault->statusCode == 0 && !fault->replyBody) {
            sendReply(connection, request, handle(request));
            return;
        }
        Reply reply;
        // A body given without a status goes out as 200.
        reply.status = fault->statusCode ? fault->statusCode : 200;
        reply.body = fault->replyBody.value_or(errorBody(QStringLiteral("HTTP %1").arg(reply.status)));
        const bool isJson = !QJsonDocument::fromJson(reply.body).isNull();
        // A body that does not parse as JSON is labelled text/plain whatever contentType the fault
        // carries.
        reply.contentType = isJson ? fault->contentType : QByteArray("text/plain; charset=utf-8");
        sendReply(connection, request, reply);
    };
    if (fault->delayMs > 0) {
        QTimer::singleShot(fault->delayMs, connection, respond);
    } else {
        respond();
    }
}

// An empty path releases everything and removes every held fault; otherwise only that path's
// fault, and only if it is a hold.
void BackendPeer::releaseHeld(const QString& path) {
    if (path.isEmpty()) {
        for (auto it = m_faults.begin(); it != m_faults.end();) {
            it = it->held ? m_faults.erase(it) : std::next(it);
        }
    } else if (m_faults.value(path).held) {
        m_faults.remove(path);
    }
    QList<QPair<QPointer<QObject>, HttpRequest>> keep;
    // Swapped out first because sendReply may go on to dispatch a queued request that is held
    // again; such new entries land in m_held and are appended after the ones kept.
    const auto held = std::exchange(m_held, {});
    for (const auto& [guard, request] : held) {
        if (!path.isEmpty() && QString::fromLatin1(request.path) != path) {
            keep.append({guard, request});
            continue;
        }
        auto* connection = static_cast<Connection*>(guard.data());
        // Requests whose connection has gone are dropped without a reply.
        if (connection && !connection->broken) sendReply(connection, request, handle(request));
    }
    m_held = keep + m_held;
}

// Counts only requests whose connection still exists.
int BackendPeer::heldCount(const QString& path) const {
    int count = 0;
    for (const auto& [guard, request] : m_held) {
        if (guard && (path.isEmpty() || QString::fromLatin1(request.path) == path)) ++count;
    }
    return count;
}

// Closes when the client asks for it, or on HTTP/1.0 without keep-alive. The status line is always
// HTTP/1.1 with an explicit Content-Length.
void BackendPeer::sendReply(Connection* connection, const HttpRequest& request, const Reply& reply) {
    const QByteArray connectionHeader = request.header("Connection").toLower();
    const bool close = connectionHeader.contains("close") ||
                       (request.version == "HTTP/1.0" && !connectionHeader.contains("keep-alive"));
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    connection->socket->write(head + reply.body);
    emit replied(QString::fromLatin1(request.method), QString::fromLatin1(request.path), reply.status);
    // Marking the connection broken means queued pipelined requests are never served once the
    // connection closes.
    if (close) {
        connection->broken = true;
        connection->socket->disconnectFromHost();
        return;
    }
    connection->busy = false;
    processNext(connection);
}

// Used for protocol errors: no replied signal and busy unchanged. On close, the buffer is emptied
// so onReadable stops parsing.
void BackendPeer::sendRaw(Connection* connection, int status, const QByteArray& body, bool close) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += close ? "Connection: close\r\n\r\n" : "\r\n";
    connection->socket->write(head + body);
    if (close) {
        connection->broken = true;
        connection->buffer.clear();
        connection->socket->disconnectFromHost();
    }
}

// --- endpoints: the server's own request handling, shaped for tests where noted ---

namespace {

const QString kModesPath = QStringLiteral("/api/postprocess/modes");
const QString kRunPath = QStringLiteral("/api/postprocess/run");

// Entries that are not strings become empty strings.
QStringList stringList(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& entry : value.toArray()) list.append(entry.toString());
    return list;
}

// A usage row the server's store can hold as it is.
bool isStorableSession(const QJsonValue& row) {
    const QJsonObject object = row.toObject();
    const QJsonValue seconds = object.value(QStringLiteral("durationSeconds"));
    return row.isObject() && object.size() == 2 && object.value(QStringLiteral("date")).isString() &&
           seconds.isDouble() && seconds.toDouble() >= 0 && seconds.toDouble() == double(seconds.toInteger());
}

}  // namespace

// An in-memory database, so every peer starts with an empty store.
void BackendPeer::openStore() {
    auto store = std::make_unique<SqlStore>(QStringLiteral(":memory:"));
    store->open();
    m_store = std::move(store);
    m_keys = std::make_unique<SpeechKeys>(*m_store, 300);
    m_keys->setPrefix(QStringLiteral("peer-key-"));
    // The allowance is the server's; the plan the app sees is the peer's (subData).
    m_api = std::make_unique<BackendApi>(*m_store, *m_keys, 300);
}

// Returns a reply to refuse with, or nullopt with `subject` filled in. With a resolver, the header
// must be "Bearer " followed by a token the resolver maps to an owner.
std::optional<BackendPeer::Reply> BackendPeer::subjectOf(const HttpRequest& request, QString& subject) const {
    if (m_bearerResolver) {
        const QByteArray authorization = request.header("Authorization");
        if (!authorization.startsWith("Bearer ") || authorization.size() <= 7)
            return Reply{401, errorBody(QStringLiteral("Missing bearer token"))};
        const std::optional<QString> owner = m_bearerResolver(QString::fromUtf8(authorization.mid(7)));
        if (!owner) return Reply{401, errorBody(QStringLiteral("Unknown bearer token"))};
        subject = *owner;
        return std::nullopt;
    }
    // No identity check: the caller is whoever the request says it is.
    subject = QStringLiteral("anonymous");
    // Later sources win: form fields first, then JSON keys in order, so a JSON "authID" overrides
    // a form "authentikId".
    for (const char* key : {"authentikId", "authID"}) {
        const QString value = request.formValue(QString::fromLatin1(key));
        if (!value.isEmpty()) subject = value;
    }
    const QJsonObject json = request.json();
    for (const char* key : {"subid", "subId", "authID"}) {
        const QJsonValue value = json.value(QString::fromLatin1(key));
        if (value.isString() && !value.toString().isEmpty()) subject = value.toString();
    }
    return std::nullopt;
}

BackendPeer::Reply BackendPeer::handle(const HttpRequest& request) {
    const QString path = QString::fromLatin1(request.path);
    // Documents set by tests are served for GET on any path except these two, which always go to
    // the API.
    if (path != u"/" && path != u"/Billing") {
        if (auto document = m_documents.find(path); document != m_documents.end() && request.method == "GET")
            return *document;
    }
    QString subject;
    if (BackendApi::needsIdentity(path)) {
        if (const auto refused = subjectOf(request, subject)) return *refused;
    }
    // The mode endpoints answer JSON only to clients that ask for it.
    const bool modePath = path == kModesPath || path == kRunPath;
    // The check is made only for GET on the modes path and POST on the run path; other methods
    // pass through to the API.
    if (modePath && request.method == (path == kModesPath ? "GET" : "POST") &&
        !request.header("Accept").contains("application/json"))
        return {406, errorBody(QStringLiteral("Accept must include application/json"))};

    // Recorded before the API runs, so reports it refuses are kept too.
    if (path == u"/api/audio/saveDuration") recordDurationReport(request);
    const ApiReply answer =
        m_api->handle({request.method, path, request.header("Content-Type"), request.body}, subject);
    Reply reply{answer.status, answer.body, answer.contentType};
    return shapeForTests(request, path, subject, reply);
}

void BackendPeer::recordDurationReport(const HttpRequest& request) {
    // Kept even when the duration is refused, so a wrong type shows up in assertions.
    if (!request.header("Content-Type").toLower().startsWith("application/json")) return;
    const QJsonObject body = request.json();
    const QJsonValue authId = body.value(QStringLiteral("authID"));
    if (!authId.isString() || authId.toString().isEmpty()) return;
    m_durationReports.append({body.value(QStringLiteral("token")).toString(), authId.toString(),
                              body.value(QStringLiteral("durationSeconds"))});
}

BackendPeer::Reply BackendPeer::shapeForTests(const HttpRequest& request, const QString& path,
                                              const QString& subject, Reply reply) {
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    // Each branch fires only for the path and status it names; every other reply passes through
    // unchanged.
    if (path == u"/api/auth/quillon-key" && reply.status == 200) {
        m_issuedKeys.append(answer.value(QStringLiteral("api_key")).toString());
    } else if (path == u"/api/audio/token" && reply.status == 200) {
        m_tokenReports.append({request.formValue(QStringLiteral("token")), subject,
                               request.formValue(QStringLiteral("tokenText")).toUtf8()});
    } else if (path == u"/api/audio/saveDuration" && reply.status == 200) {
        // The plan is the peer's, so its usage grows here as a real backend's would.
        QJsonObject data = subData(subject);
        // toInteger gives 0 for values that are not whole numbers, so such a report adds nothing:
        // 120 used plus a report of 30 gives 150.
        const auto used = data.value(QStringLiteral("currentMonthUsageSeconds")).toInteger();
        const auto seconds = request.json().value(QStringLiteral("durationSeconds")).toInteger();
        data.insert(QStringLiteral("currentMonthUsageSeconds"), qint64(used + seconds));
        m_subData.insert(subject, data);
    } else if (path == u"/api/users/userdata" && reply.status == 200) {
        // Plans are set by the tests; the local server has a single one.
        QJsonObject shaped{{QStringLiteral("IsError"), false}};
        const auto it = m_subData.find(subject);
        // An entry holding no plan gives subData null, while a subject with no entry gets the
        // default plan.
        const bool nullPlan = it != m_subData.end() && !it->has_value();
        shaped.insert(QStringLiteral("subData"), nullPlan ? QJsonValue() : QJsonValue(subData(subject)));
        reply.body = compact(shaped);
    } else if (path == u"/api/transcripts/usage-history" && reply.status == 200 &&
               m_rawSessions.contains(subject)) {
        reply.body = compact(QJsonObject{{QStringLiteral("sessions"), m_rawSessions.value(subject)}});
    } else if (path == kModesPath && reply.status == 200) {
        reply.body = compact(QJsonObject{{QStringLiteral("modes"), m_modes}});
    } else if (path == kRunPath && reply.status == 404) {
        // A valid run the server would refuse as an unknown mode: the tests' rewrite.
        const QJsonObject body = request.json();
        // Without a handler or a set output, the transcript is echoed with the mode id: "hello" in
        // mode "fix" gives "hello [fix]".
        if (m_postProcessHandler) return {200, compact(m_postProcessHandler(body))};
        const QString modeId = body.value(QStringLiteral("modeId")).toString();
        const QString transcript = body.value(QStringLiteral("transcript")).toString();
        const QString output = m_outputs.contains(modeId) ? m_outputs.value(modeId)
                                                          : QStringLiteral("%1 [%2]").arg(transcript, modeId);
        return {200, compact(QJsonObject{{QStringLiteral("output"), output},
                                         {QStringLiteral("variantId"), QStringLiteral("peer-v1")},
                                         {QStringLiteral("latencyMs"), 7}})};
    }
    return reply;
}

QList<BackendUser> BackendPeer::users() const {
    QList<BackendUser> users;
    for (const StoredUser& user : m_store->users()) users.append({user.sub, user.email, user.name});
    return users;
}

// Three cases: no entry gives the default plan, an entry with no plan gives an empty object,
// otherwise the stored plan.
QJsonObject BackendPeer::subData(const QString& subid) const {
    const auto it = m_subData.find(subid);
    if (it == m_subData.end()) return m_defaultSubData;
    return it->value_or(QJsonObject());
}

// Replaces earlier data. One row the store cannot hold sends the whole array into the raw path
// unchanged.
void BackendPeer::setUsageSessions(const QString& subid, const QJsonArray& sessions) {
    m_store->clearUsageSessions(subid);
    m_rawSessions.remove(subid);
    // Rows the store cannot hold (no duration, a wrong type) are answered as given.
    if (!std::all_of(sessions.begin(), sessions.end(), isStorableSession)) {
        m_rawSessions.insert(subid, sessions);
        return;
    }
    for (const QJsonValue& row : sessions) {
        const QJsonObject object = row.toObject();
        m_store->addUsageSession(subid, object.value(QStringLiteral("date")).toString(),
                                 object.value(QStringLiteral("durationSeconds")).toInteger());
    }
}

// Once a subject has raw rows, new sessions are appended there so the raw answer stays complete.
void BackendPeer::addUsageSession(const QString& subid, const QDateTime& date, int durationSeconds) {
    if (auto raw = m_rawSessions.find(subid); raw != m_rawSessions.end()) {
        raw->append(QJsonObject{{QStringLiteral("date"), utcText(date)},
                                {QStringLiteral("durationSeconds"), durationSeconds}});
        return;
    }
    m_store->addUsageSession(subid, utcText(date), durationSeconds);
}

// Raw rows, when present, are returned as they were given; otherwise rows are rebuilt from the
// store.
QJsonArray BackendPeer::usageSessions(const QString& subid) const {
    if (m_rawSessions.contains(subid)) return m_rawSessions.value(subid);
    QJsonArray sessions;
    for (const UsageRow& row : m_store->usageSessions(subid)) {
        sessions.append(QJsonObject{{QStringLiteral("date"), row.startedAt},
                                    {QStringLiteral("durationSeconds"), row.seconds}});
    }
    return sessions;
}

void BackendPeer::setDesktopPreferences(const QString& subid, const QJsonObject& preferences) {
    m_store->savePreferences(subid, {stringList(preferences.value(QStringLiteral("languageHints"))),
                                     stringList(preferences.value(QStringLiteral("contextTerms"))),
                                     preferences.value(QStringLiteral("updatedAt")).toString()});
}

void BackendPeer::clearDesktopPreferences(const QString& subid) {
    m_store->clearPreferences(subid);
}

std::optional<QJsonObject> BackendPeer::desktopPreferences(const QString& subid) const {
    const auto stored = m_store->preferences(subid);
    if (!stored) return std::nullopt;
    return BackendApi::preferencesJson(*stored);
}

// A fixed stamp makes saved preferences carry a known time; nullopt clears the clock the API was
// given.
void BackendPeer::setPreferencesSaveStamp(std::optional<QDateTime> stamp) {
    if (stamp) {
        m_api->setPreferencesClock([stamp] { return *stamp; });
    } else {
        m_api->setPreferencesClock({});
    }
}

// Exact match on the path without its query, in arrival order across all connections.
QList<HttpRequest> BackendPeer::requests(const QString& path) const {
    QList<HttpRequest> matching;
    for (const HttpRequest& request : m_requests) {
        if (QString::fromLatin1(request.path) == path) matching.append(request);
    }
    return matching;
}

int BackendPeer::requestCount(const QString& path) const {
    return int(requests(path).size());
}

// Newest first, so the most recent request to the path is returned.
std::optional<HttpRequest> BackendPeer::lastRequest(const QString& path) const {
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (QString::fromLatin1(it->path) == path) return *it;
    }
    return std::nullopt;
}

}  // namespace peers
