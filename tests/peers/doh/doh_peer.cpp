/*
 * A loopback HTTPS server that answers DNS-over-HTTPS JSON GET queries from an in-memory table of
 * host names to answer arrays, with an optional fault override. listen() gets a TLS server from
 * listenOnLoopback. Each accepted socket is parented to that server and handed to onReadable,
 * which cuts the buffered bytes into request heads and passes each GET target to answer().
 * answer() records the query, emits queried, uses up one application of the fault, builds the
 * status and body, and hands them to send(), possibly after a timer. Every host name goes through
 * canonicalHost, so the table, records and queryCount ignore case and one trailing dot.
 */
#include "tests/peers/doh/doh_peer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "tests/peers/loopback_server.h"
#include "tests/peers/test_certificates.h"

namespace peers {

namespace {

// Limit on unparsed bytes kept per socket: once every complete head has been consumed, a remainder
// longer than 16 KiB aborts the connection.
constexpr qsizetype kMaxHead = 16 * 1024;

// Trims, lower-cases and drops one trailing dot, e.g. " Host.Example. " becomes "host.example";
// only one dot goes, so "a.." becomes "a.".
QString canonicalHost(QString host) {
    host = host.trimmed().toLower();
    if (host.endsWith(u'.')) host.chop(1);
    return host;
}

// Only the text of the status line depends on this; any code without a case still goes out with
// its own number and the generic phrase "Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 415:
            return "Unsupported Media Type";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

}  // namespace

// Always sets replyBody, even to an empty array, so answer() takes its replyBody branch and sends
// this status with that body, e.g. status(503) gives 503 with an empty body.
DohFault DohFault::status(int status, const QByteArray& body) {
    DohFault fault;
    fault.statusCode = status;
    fault.replyBody = body;
    return fault;
}

// Same fields as status(), with the arguments the other way round and 200 as the default.
DohFault DohFault::body(const QByteArray& body, int status) {
    DohFault fault;
    fault.statusCode = status;
    fault.replyBody = body;
    return fault;
}

// A 200 whose body stops partway through a JSON object, so any JSON parser fails on it.
DohFault DohFault::malformed() {
    return body("{\"Status\":0,\"Answer\":[{\"type\":1,");
}

// Only the delay is set, so answer() builds the normal reply and writes it after delayMs.
DohFault DohFault::delay(int ms) {
    DohFault fault;
    fault.delayMs = ms;
    return fault;
}

// answer() returns before writing anything; the socket stays open until the client closes it or
// shutdown() deletes the server.
DohFault DohFault::silent() {
    DohFault fault;
    fault.silence = true;
    return fault;
}

// Counted down in answer() only while above zero, so times(0) or a negative count keeps the fault
// until clearFault().
DohFault DohFault::times(int count) const {
    DohFault fault = *this;
    fault.remaining = count;
    return fault;
}

DohPeer::DohPeer(QObject* parent) : QObject(parent) {}

// shutdown() deletes the server and, through parenting, every open socket.
DohPeer::~DohPeer() {
    shutdown();
}

// Any earlier server is shut down first, so calling listen() again replaces it; on failure
// m_server stays null and the reason is in m_errorString.
bool DohPeer::listen(quint16 port) {
    shutdown();
    m_server = listenOnLoopback(this, TestCertificates::shared().serverConfiguration(), port, &m_errorString);
    if (!m_server) return false;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &DohPeer::onPendingConnection);
    return true;
}

// Does nothing when not listening; afterwards port() reports 0.
void DohPeer::shutdown() {
    if (!m_server) return;
    m_server->close();
    // Open connections (e.g. silent ones) go with the server.
    delete m_server;
    m_server = nullptr;
}

quint16 DohPeer::port() const {
    return m_server ? m_server->serverPort() : 0;
}

QString DohPeer::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port());
}

QString DohPeer::caPath() {
    return TestCertificates::shared().caPath();
}

QSslConfiguration DohPeer::clientConfiguration() {
    return TestCertificates::shared().clientConfiguration();
}

// The name gets exactly one trailing dot, e.g. "Host.Example" becomes "host.example.".
QJsonObject DohPeer::record(const QString& name, int type, const QString& data, int ttl) {
    QJsonObject object;
    object.insert(QStringLiteral("name"), canonicalHost(name) + u'.');
    object.insert(QStringLiteral("type"), type);
    object.insert(QStringLiteral("TTL"), ttl);
    object.insert(QStringLiteral("data"), data);
    return object;
}

// Replaces the whole answer list for the host with one type-1 record.
void DohPeer::setAddress(const QString& host, const QString& ipv4) {
    setAnswers(host, QJsonArray{record(host, 1, ipv4)});
}

void DohPeer::setAnswers(const QString& host, const QJsonArray& answers) {
    m_answers.insert(canonicalHost(host), answers);
}

void DohPeer::removeHost(const QString& host) {
    m_answers.remove(canonicalHost(host));
}

// A linear scan over every recorded query since the last clearQueries(), comparing canonical
// names.
int DohPeer::queryCount(const QString& host) const {
    const QString wanted = canonicalHost(host);
    int count = 0;
    for (const DohQuery& query : m_queries) count += canonicalHost(query.name) == wanted ? 1 : 0;
    return count;
}

// Drains every pending connection; each socket is deleted later when it disconnects, or with the
// server on shutdown.
void DohPeer::onPendingConnection() {
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!socket) continue;
        socket->setParent(m_server);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before readyRead was connected would otherwise wait for the next
        // readyRead.
        onReadable(socket);
    }
}

// Unconsumed bytes survive between calls in the socket's "buffered" property; complete heads are
// answered in the order they arrived.
void DohPeer::onReadable(QTcpSocket* socket) {
    // Requests are GETs without a body: one head per request, keep-alive.
    QByteArray buffered = socket->property("buffered").toByteArray() + socket->readAll();
    for (qsizetype end; (end = buffered.indexOf("\r\n\r\n")) >= 0;) {
        // Lines still end in '\r', so every piece below is trimmed, e.g. "GET
        // /dns-query?name=x&type=A HTTP/1.1" splits into three parts.
        const QList<QByteArray> lines = buffered.left(end).split('\n');
        // The head plus its four-byte blank-line terminator.
        buffered.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QByteArray accept;
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            // Header names match case-insensitively; when Accept repeats, the last one wins.
            if (colon > 0 && line.left(colon).trimmed().compare("accept", Qt::CaseInsensitive) == 0)
                accept = line.mid(colon + 1).trimmed();
        }
        if (requestLine.size() != 3 || requestLine[0] != "GET") {
            send(socket, 405, "text/plain", "only GET");
            // A bad request line gets 405 but does not close the connection; later heads are still
            // served.
            continue;
        }
        answer(socket, requestLine[1], accept);
    }
    if (buffered.size() > kMaxHead) {
        socket->abort();
        return;
    }
    socket->setProperty("buffered", buffered);
}

// The target is only a path and query, so a placeholder scheme and host are prepended for QUrl to
// parse it. Any path other than exactly /dns-query gets 404 and is not recorded.
void DohPeer::answer(QTcpSocket* socket, const QByteArray& target, const QByteArray& accept) {
    const QUrl url = QUrl::fromEncoded("https://peer" + target);
    if (url.path() != QLatin1String("/dns-query")) {
        send(socket, 404, "text/plain", "not found");
        return;
    }
    const QUrlQuery query(url);
    DohQuery received{query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
                      query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded), accept};
    // Recorded and signalled before faults apply, so silent and failing queries are still counted.
    m_queries.append(received);
    emit queried(received.name);

    // The copy is taken before consuming, so the last use of a times() fault still applies: with
    // times(2), remaining goes 2 to 1 and then 1 to 0, which clears it, and the third query is
    // normal.
    std::optional<DohFault> fault = m_fault;
    if (m_fault && m_fault->remaining > 0 && --m_fault->remaining == 0) m_fault.reset();
    if (fault && fault->silence) return;

    int status = 200;
    QByteArray body;
    if (fault && fault->replyBody) {
        status = fault->statusCode ? fault->statusCode : 200;
        body = *fault->replyBody;
    } else if (fault && fault->statusCode && fault->statusCode != 200) {
        status = fault->statusCode;
    } else if (received.name.isEmpty() || received.type.isEmpty()) {
        status = 400;
        body = R"({"error":"name and type are required"})";
    } else {
        // Only A records are served; other types get an empty answer.
        const QString host = canonicalHost(received.name);
        // A known host asked for a non-A type gets Status 0 with no Answer; an unknown host gets
        // Status 3 with no Answer.
        const bool known = m_answers.contains(host);
        const bool wantsA = received.type == QLatin1String("A") || received.type == QLatin1String("1");
        QJsonObject question;
        question.insert(QStringLiteral("name"), host + u'.');
        // A non-numeric type other than "A", such as "AAAA", becomes 0 here.
        question.insert(QStringLiteral("type"), wantsA ? 1 : received.type.toInt());
        QJsonObject reply;
        reply.insert(QStringLiteral("Status"), known ? 0 : 3);  // 3: NXDOMAIN
        reply.insert(QStringLiteral("TC"), false);
        reply.insert(QStringLiteral("RD"), true);
        reply.insert(QStringLiteral("RA"), true);
        reply.insert(QStringLiteral("AD"), false);
        reply.insert(QStringLiteral("CD"), false);
        reply.insert(QStringLiteral("Question"), QJsonArray{question});
        // The stored array goes out unchanged, so its records may name other hosts, as in a CNAME
        // chain.
        if (known && wantsA) reply.insert(QStringLiteral("Answer"), m_answers.value(host));
        body = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    }

    // Only a fault sets a delay. Every reply built here is labelled application/dns-json,
    // including 400 and fault bodies.
    const int delayMs = fault ? fault->delayMs : 0;
    if (delayMs <= 0) {
        send(socket, status, "application/dns-json", body);
        return;
    }
    // The timer is tied to this peer, and the guard skips the write if the socket was deleted
    // while waiting.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(delayMs, this, [this, guard, status, body] {
        if (guard) send(guard, status, "application/dns-json", body);
    });
}

// No Connection header is sent, so HTTP/1.1 keep-alive applies; Content-Length lets the client
// find the end of each body on the open connection.
void DohPeer::send(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: max-age=0\r\n\r\n";
    socket->write(head + body);
}

}  // namespace peers
