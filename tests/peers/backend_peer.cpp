#include "tests/peers/backend_peer.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "tests/peers/loopback_server.h"

namespace peers {

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
constexpr qsizetype kMaxBody = 16 * 1024 * 1024;

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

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

QByteArray errorBody(const QString& message) {
    return compact(QJsonObject{{QStringLiteral("IsError"), true}, {QStringLiteral("Error"), message}});
}

QString utcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

enum class Parse { Incomplete, Complete, Invalid };

// Decodes a chunked body that starts at `from`; on Complete, `consumed` is where the message ends.
Parse decodeChunked(const QByteArray& buffer, qsizetype from, QByteArray& body, qsizetype& consumed) {
    body.clear();
    qsizetype at = from;
    while (true) {
        const qsizetype lineEnd = buffer.indexOf("\r\n", at);
        if (lineEnd < 0) return Parse::Incomplete;
        bool ok = false;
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
        if (buffer.size() < at + size + 2) return Parse::Incomplete;
        body += buffer.mid(at, size);
        if (buffer.mid(at + size, 2) != "\r\n") return Parse::Invalid;
        at += size + 2;
    }
}

}  // namespace

// --- HttpRequest ---

QByteArray HttpRequest::header(const QByteArray& name) const {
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

QJsonObject HttpRequest::json() const {
    return QJsonDocument::fromJson(body).object();
}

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

QString HttpRequest::formValue(const QString& name) const {
    for (const auto& [key, value] : formFields()) {
        if (key == name) return value;
    }
    return {};
}

// --- BackendFault ---

BackendFault BackendFault::status(int status, const QByteArray& body) {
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

BackendFault BackendFault::malformed() {
    return body("{\"truncated\": [1, 2");
}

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
    QTcpSocket* socket = nullptr;
    int id = 0;
    QByteArray buffer;
    QList<HttpRequest> queue;  // parsed, waiting for the reply before them (pipelining)
    bool busy = false;
    bool broken = false;
};

BackendPeer::BackendPeer(QObject* parent) : QObject(parent), m_defaultSubData(defaultSubData()) {}

BackendPeer::~BackendPeer() {
    shutdown();
}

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

bool BackendPeer::startListening(const std::optional<QSslConfiguration>& tls, quint16 port) {
    shutdown();
    m_tls = tls.has_value();
    m_server = listenOnLoopback(this, tls, port, &m_errorString);
    if (!m_server) return false;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &BackendPeer::onPendingConnection);
    return true;
}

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
    return m_server ? m_server->serverPort() : 0;
}

QString BackendPeer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
}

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

void BackendPeer::closeConnection(Connection* connection) {
    if (!m_connections.removeOne(connection)) return;
    connection->broken = true;
    connection->socket->disconnect(this);
    connection->socket->abort();
    connection->deleteLater();
}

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
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        HttpRequest request;
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.version = requestLine.value(2);
        if (requestLine.size() != 3 || request.method.isEmpty() || !request.target.startsWith('/') ||
            !request.version.startsWith("HTTP/1.")) {
            sendRaw(connection, 400, errorBody(QStringLiteral("Malformed request line")), true);
            return;
        }
        request.path = request.target.split('?').value(0);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                sendRaw(connection, 400, errorBody(QStringLiteral("Malformed header line")), true);
                return;
            }
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }

        qsizetype consumed = 0;
        const qsizetype bodyStart = headEnd + 4;
        if (request.header("Transfer-Encoding").toLower().contains("chunked")) {
            const Parse parse = decodeChunked(buffer, bodyStart, request.body, consumed);
            if (parse == Parse::Incomplete) return;
            if (parse == Parse::Invalid) {
                sendRaw(connection, 400, errorBody(QStringLiteral("Malformed chunked body")), true);
                return;
            }
        } else {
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
        buffer.remove(0, consumed);

        request.connectionId = connection->id;
        request.receivedAt = QDateTime::currentDateTime();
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
    if (auto it = m_faults.find(path); it != m_faults.end()) {
        fault = *it;
        if (it->remaining > 0 && --it->remaining == 0) m_faults.erase(it);
    }
    if (!fault) {
        sendReply(connection, request, handle(request));
        return;
    }
    if (fault->dropped) {
        emit replied(QString::fromLatin1(request.method), path, 0);
        closeConnection(connection);
        return;
    }
    if (fault->held) {
        m_held.append({QPointer<QObject>(connection), request});
        return;
    }
    const auto respond = [this, connection, request, fault] {
        if (connection->broken) return;
        if (fault->statusCode == 0 && !fault->replyBody) {
            sendReply(connection, request, handle(request));
            return;
        }
        Reply reply;
        reply.status = fault->statusCode ? fault->statusCode : 200;
        reply.body = fault->replyBody.value_or(errorBody(QStringLiteral("HTTP %1").arg(reply.status)));
        const bool isJson = !QJsonDocument::fromJson(reply.body).isNull();
        reply.contentType = isJson ? fault->contentType : QByteArray("text/plain; charset=utf-8");
        sendReply(connection, request, reply);
    };
    if (fault->delayMs > 0) {
        QTimer::singleShot(fault->delayMs, connection, respond);
    } else {
        respond();
    }
}

void BackendPeer::releaseHeld(const QString& path) {
    if (path.isEmpty()) {
        for (auto it = m_faults.begin(); it != m_faults.end();) {
            it = it->held ? m_faults.erase(it) : std::next(it);
        }
    } else if (m_faults.value(path).held) {
        m_faults.remove(path);
    }
    QList<QPair<QPointer<QObject>, HttpRequest>> keep;
    const auto held = std::exchange(m_held, {});
    for (const auto& [guard, request] : held) {
        if (!path.isEmpty() && QString::fromLatin1(request.path) != path) {
            keep.append({guard, request});
            continue;
        }
        auto* connection = static_cast<Connection*>(guard.data());
        if (connection && !connection->broken) sendReply(connection, request, handle(request));
    }
    m_held = keep + m_held;
}

int BackendPeer::heldCount(const QString& path) const {
    int count = 0;
    for (const auto& [guard, request] : m_held) {
        if (guard && (path.isEmpty() || QString::fromLatin1(request.path) == path)) ++count;
    }
    return count;
}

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
    if (close) {
        connection->broken = true;
        connection->socket->disconnectFromHost();
        return;
    }
    connection->busy = false;
    processNext(connection);
}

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

// --- endpoints ---

namespace {

using Problem = std::optional<QString>;

Problem checkJson(const HttpRequest& request, const char* identity, QJsonObject& body) {
    if (!request.header("Content-Type").toLower().startsWith("application/json"))
        return QStringLiteral("Content-Type must be application/json");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (!document.isObject()) return QStringLiteral("Body must be a JSON object");
    body = document.object();
    if (identity) {
        const QJsonValue value = body.value(QLatin1String(identity));
        if (!value.isString() || value.toString().isEmpty())
            return QStringLiteral("\"%1\" must be a non-empty string").arg(QLatin1String(identity));
    }
    return std::nullopt;
}

Problem checkForm(const HttpRequest& request, const char* identity) {
    if (!request.header("Content-Type").toLower().startsWith("application/x-www-form-urlencoded"))
        return QStringLiteral("Content-Type must be application/x-www-form-urlencoded");
    if (request.formValue(QLatin1String(identity)).isEmpty())
        return QStringLiteral("Form field \"%1\" is required").arg(QLatin1String(identity));
    return std::nullopt;
}

QStringList stringList(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& entry : value.toArray()) list.append(entry.toString());
    return list;
}

}  // namespace

BackendPeer::Reply BackendPeer::handle(const HttpRequest& request) {
    using Handler = Reply (BackendPeer::*)(const HttpRequest&);
    struct Route {
        const char* method;
        const char* path;
        Handler handler;
    };
    static const Route routes[] = {
        {"POST", "/api/auth/quillon-key", &BackendPeer::handleQuillonKey},
        {"POST", "/api/audio/token", &BackendPeer::handleToken},
        {"POST", "/api/audio/saveDuration", &BackendPeer::handleSaveDuration},
        {"POST", "/api/users", &BackendPeer::handleUsers},
        {"POST", "/api/users/userdata", &BackendPeer::handleUserData},
        {"POST", "/api/transcripts/usage-history", &BackendPeer::handleUsageHistory},
        {"POST", "/api/users/desktop-preferences/get", &BackendPeer::handlePreferencesGet},
        {"POST", "/api/users/desktop-preferences/save", &BackendPeer::handlePreferencesSave},
        {"GET", "/api/postprocess/modes", &BackendPeer::handleModes},
        {"POST", "/api/postprocess/run", &BackendPeer::handlePostProcessRun},
    };
    if (request.path == "/" && request.method == "GET") {
        return {200, compact(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}})};
    }
    if (request.path == "/Billing" && request.method == "GET") {
        return {200, "<!doctype html><title>Billing</title><p>Billing portal</p>",
                "text/html; charset=utf-8"};
    }
    if (auto document = m_documents.find(QString::fromLatin1(request.path));
        document != m_documents.end() && request.method == "GET") {
        return *document;
    }
    if (const auto refused = checkBearer(request)) return *refused;
    for (const Route& route : routes) {
        if (request.path != route.path) continue;
        if (request.method != route.method) return {405, errorBody(QStringLiteral("Method not allowed"))};
        // The mode endpoints answer JSON only to clients that ask for it.
        if (request.path.startsWith("/api/postprocess/") &&
            !request.header("Accept").contains("application/json"))
            return {406, errorBody(QStringLiteral("Accept must include application/json"))};
        return (this->*route.handler)(request);
    }
    return {404, errorBody(QStringLiteral("Not found"))};
}

std::optional<BackendPeer::Reply> BackendPeer::checkBearer(const HttpRequest& request) {
    if (!m_bearerResolver || !request.path.startsWith("/api/")) return std::nullopt;
    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer ") || authorization.size() <= 7)
        return Reply{401, errorBody(QStringLiteral("Missing bearer token"))};
    const std::optional<QString> subject = m_bearerResolver(QString::fromUtf8(authorization.mid(7)));
    if (!subject) return Reply{401, errorBody(QStringLiteral("Unknown bearer token"))};

    // The identity the request claims, wherever this endpoint carries it.
    std::optional<QString> claimed;
    const QJsonObject json = request.json();
    for (const char* key : {"authentikId", "authID"}) {
        const QString name = QString::fromLatin1(key);
        const QString value = request.formValue(name);
        if (!value.isEmpty()) claimed = value;
    }
    for (const char* key : {"subid", "authID"}) {
        const QJsonValue value = json.value(QString::fromLatin1(key));
        if (value.isString()) claimed = value.toString();
    }
    if (claimed && *claimed != *subject)
        return Reply{401, errorBody(QStringLiteral("Bearer token does not match the claimed identity"))};
    return std::nullopt;
}

BackendPeer::Reply BackendPeer::handleQuillonKey(const HttpRequest& request) {
    if (const Problem problem = checkForm(request, "authID")) return {400, errorBody(*problem)};
    const QString key = QStringLiteral("peer-key-%1-%2")
                            .arg(m_issuedKeys.size() + 1)
                            .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    m_issuedKeys.append(key);
    return {200, compact(QJsonObject{{QStringLiteral("api_key"), key}})};
}

BackendPeer::Reply BackendPeer::handleToken(const HttpRequest& request) {
    if (const Problem problem = checkForm(request, "authID")) return {400, errorBody(*problem)};
    TokenReport report;
    report.token = request.formValue(QStringLiteral("token"));
    report.authId = request.formValue(QStringLiteral("authID"));
    report.tokenText = request.formValue(QStringLiteral("tokenText")).toUtf8();
    if (report.token.isEmpty()) return {400, errorBody(QStringLiteral("Form field \"token\" is required"))};
    if (!QJsonDocument::fromJson(report.tokenText).isObject())
        return {400, errorBody(QStringLiteral("\"tokenText\" must be a JSON object"))};
    m_tokenReports.append(report);
    return {200, compact(QJsonObject{{QStringLiteral("IsError"), false}})};
}

BackendPeer::Reply BackendPeer::handleSaveDuration(const HttpRequest& request) {
    QJsonObject body;
    if (const Problem problem = checkJson(request, "authID", body)) return {400, errorBody(*problem)};
    DurationReport report;
    report.token = body.value(QStringLiteral("token")).toString();
    report.authId = body.value(QStringLiteral("authID")).toString();
    report.durationSeconds = body.value(QStringLiteral("durationSeconds"));
    m_durationReports.append(report);
    const double seconds = report.durationSeconds.toDouble(-1);
    if (!report.durationSeconds.isDouble() || seconds < 0 || seconds != qRound64(seconds))
        return {400, errorBody(QStringLiteral("\"durationSeconds\" must be a whole number"))};
    // Usage grows as a real backend's would, so quota tests can run several dictations.
    QJsonObject data = subData(report.authId);
    const auto used = data.value(QStringLiteral("currentMonthUsageSeconds")).toInteger();
    data.insert(QStringLiteral("currentMonthUsageSeconds"), qint64(used + qint64(seconds)));
    m_subData.insert(report.authId, data);
    addUsageSession(report.authId, QDateTime::currentDateTimeUtc(), int(seconds));
    return {200, compact(QJsonObject{{QStringLiteral("IsError"), false}})};
}

BackendPeer::Reply BackendPeer::handleUsers(const HttpRequest& request) {
    if (const Problem problem = checkForm(request, "authentikId")) return {400, errorBody(*problem)};
    BackendUser user{request.formValue(QStringLiteral("authentikId")),
                     request.formValue(QStringLiteral("email")), request.formValue(QStringLiteral("name"))};
    auto existing = std::find_if(m_users.begin(), m_users.end(),
                                 [&user](const BackendUser& u) { return u.authentikId == user.authentikId; });
    if (existing != m_users.end()) {
        *existing = user;
    } else {
        m_users.append(user);
    }
    return {200, compact(QJsonObject{{QStringLiteral("IsError"), false},
                                     {QStringLiteral("Error"), QJsonValue()}})};
}

QJsonObject BackendPeer::subData(const QString& subid) const {
    const auto it = m_subData.find(subid);
    if (it == m_subData.end()) return m_defaultSubData;
    return it->value_or(QJsonObject());
}

BackendPeer::Reply BackendPeer::handleUserData(const HttpRequest& request) {
    QJsonObject body;
    if (const Problem problem = checkJson(request, "subid", body)) return {400, errorBody(*problem)};
    const QString subid = body.value(QStringLiteral("subid")).toString();
    QJsonObject reply{{QStringLiteral("IsError"), false}};
    const auto it = m_subData.find(subid);
    if (it != m_subData.end() && !it->has_value()) {
        reply.insert(QStringLiteral("subData"), QJsonValue());
    } else {
        reply.insert(QStringLiteral("subData"), subData(subid));
    }
    return {200, compact(reply)};
}

void BackendPeer::addUsageSession(const QString& subid, const QDateTime& date, int durationSeconds) {
    m_sessions[subid].append(QJsonObject{{QStringLiteral("date"), utcText(date)},
                                         {QStringLiteral("durationSeconds"), durationSeconds}});
}

BackendPeer::Reply BackendPeer::handleUsageHistory(const HttpRequest& request) {
    QJsonObject body;
    if (const Problem problem = checkJson(request, "subid", body)) return {400, errorBody(*problem)};
    return {200, compact(QJsonObject{{QStringLiteral("sessions"),
                                      m_sessions.value(body.value(QStringLiteral("subid")).toString())}})};
}

void BackendPeer::setDesktopPreferences(const QString& subid, const QJsonObject& preferences) {
    m_preferences.insert(subid, preferences);
}

std::optional<QJsonObject> BackendPeer::desktopPreferences(const QString& subid) const {
    const auto it = m_preferences.find(subid);
    if (it == m_preferences.end()) return std::nullopt;
    return *it;
}

BackendPeer::Reply BackendPeer::handlePreferencesGet(const HttpRequest& request) {
    QJsonObject body;
    if (const Problem problem = checkJson(request, "subid", body)) return {400, errorBody(*problem)};
    QJsonObject reply{{QStringLiteral("IsError"), false}};
    // Nothing stored yet: the reply carries no "Preferences" at all.
    if (const auto stored = desktopPreferences(body.value(QStringLiteral("subid")).toString()))
        reply.insert(QStringLiteral("Preferences"), *stored);
    return {200, compact(reply)};
}

BackendPeer::Reply BackendPeer::handlePreferencesSave(const HttpRequest& request) {
    QJsonObject body;
    if (const Problem problem = checkJson(request, "subid", body)) return {400, errorBody(*problem)};
    for (const char* member : {"languageHints", "contextTerms"}) {
        const QJsonValue value = body.value(QLatin1String(member));
        bool ok = value.isArray();
        for (const QJsonValue& entry : value.toArray()) ok = ok && entry.isString();
        if (!ok)
            return {
                400,
                errorBody(QStringLiteral("\"%1\" must be an array of strings").arg(QLatin1String(member)))};
    }
    const QString subid = body.value(QStringLiteral("subid")).toString();
    const QJsonObject stored{
        {QStringLiteral("languageHints"),
         QJsonArray::fromStringList(stringList(body.value(QStringLiteral("languageHints"))))},
        {QStringLiteral("contextTerms"),
         QJsonArray::fromStringList(stringList(body.value(QStringLiteral("contextTerms"))))},
        {QStringLiteral("updatedAt"), utcText(m_saveStamp.value_or(QDateTime::currentDateTimeUtc()))},
    };
    m_preferences.insert(subid, stored);
    return {200, compact(QJsonObject{{QStringLiteral("IsError"), false},
                                     {QStringLiteral("Preferences"), stored}})};
}

BackendPeer::Reply BackendPeer::handleModes(const HttpRequest&) {
    return {200, compact(QJsonObject{{QStringLiteral("modes"), m_modes}})};
}

BackendPeer::Reply BackendPeer::handlePostProcessRun(const HttpRequest& request) {
    QJsonObject body;
    if (const Problem problem = checkJson(request, "subId", body)) return {400, errorBody(*problem)};
    if (!body.value(QStringLiteral("modeId")).isString() ||
        !body.value(QStringLiteral("transcript")).isString())
        return {400, errorBody(QStringLiteral("\"modeId\" and \"transcript\" must be strings"))};
    if (m_postProcessHandler) return {200, compact(m_postProcessHandler(body))};
    const QString modeId = body.value(QStringLiteral("modeId")).toString();
    const QString transcript = body.value(QStringLiteral("transcript")).toString();
    const QString output = m_outputs.contains(modeId) ? m_outputs.value(modeId)
                                                      : QStringLiteral("%1 [%2]").arg(transcript, modeId);
    return {200, compact(QJsonObject{{QStringLiteral("output"), output},
                                     {QStringLiteral("variantId"), QStringLiteral("peer-v1")},
                                     {QStringLiteral("latencyMs"), 7}})};
}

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

std::optional<HttpRequest> BackendPeer::lastRequest(const QString& path) const {
    for (auto it = m_requests.crbegin(); it != m_requests.crend(); ++it) {
        if (QString::fromLatin1(it->path) == path) return *it;
    }
    return std::nullopt;
}

}  // namespace peers
