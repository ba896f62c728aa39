/*
 * Serves canned HTTP/1.1 replies on the loopback address so client tests can watch what a client
 * sends and how many requests it keeps open at once. The constructor listens on a free port and
 * hands each new socket to accept. consume then buffers bytes per socket and cuts out every
 * complete request, and answer logs each one and writes the routed reply, which can be late or
 * never sent. The public counters and the request log are the state tests read, and they change
 * only while the event loop runs.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <memory>

// A tiny HTTP/1.1 responder on 127.0.0.1 for client tests: canned replies per
// path (optionally late, or never), a log of the requests, and counters of
// what is open at the same time.
class HttpResponder {
public:
    // One parsed request as received: method and path come from the start line, and headers keep
    // their arrival order and duplicates.
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // Returns the first header whose name matches case-insensitively, or an empty array when
        // none does, so use hasHeader to tell a missing header from an empty one.
        QByteArray header(const QByteArray& name) const {
            for (const auto& [key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
            }
            return {};
        }
        bool hasHeader(const QByteArray& name) const {
            for (const auto& pair : headers) {
                if (pair.first.compare(name, Qt::CaseInsensitive) == 0) return true;
            }
            return false;
        }
    };

    // delayMs above zero postpones the reply by that many milliseconds; never leaves the request
    // unanswered, so it stays counted in openRequests.
    struct Reply {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        int delayMs = 0;
        bool never = false;
    };

    // Takes the server (a QSslServer for TLS); a plain QTcpServer by default.
    explicit HttpResponder(QTcpServer* server = nullptr) : m_server(server ? server : new QTcpServer) {
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection()) accept(socket);
        });
        // Port 0 lets the system pick a free port; port() and url() report it, and isListening()
        // shows whether this succeeded.
        m_server->listen(QHostAddress::LocalHost, 0);
    }

    // The sockets report their disconnection into our members: stop them first.
    ~HttpResponder() { m_server.reset(); }
    HttpResponder(const HttpResponder&) = delete;
    HttpResponder& operator=(const HttpResponder&) = delete;

    bool isListening() const { return m_server->isListening(); }
    quint16 port() const { return m_server->serverPort(); }
    QUrl url(const QString& path, const QString& scheme = QStringLiteral("http")) const {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(path));
    }

    // The path is matched exactly against the request target, so a query string must be part of
    // it; a later call for the same path replaces the earlier reply.
    void route(const QByteArray& path, const Reply& reply) { m_routes.insert(path, reply); }

    QList<Request> requests;
    // Never-answered requests stay counted here for good.
    int openRequests = 0;  // received, not answered yet
    int maxOpenRequests = 0;
    int connectionsAccepted = 0;
    int connectionsClosed = 0;

private:
    // Consumes at once because bytes may already be waiting before readyRead is connected.
    void accept(QTcpSocket* socket) {
        socket->setParent(m_server.get());
        ++connectionsAccepted;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { consume(socket); });
        // The socket is the context of both connections, so neither handler runs after it is
        // destroyed.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            ++connectionsClosed;
            m_buffers.remove(socket);
            socket->deleteLater();
        });
        consume(socket);
    }

    void consume(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
            if (headerEnd < 0) return;
            Request request;
            // Splitting on '\n' and trimming each line also drops the '\r' of CRLF.
            const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
            const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
            request.method = start.value(0);
            request.path = start.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.append({name, value});
                // Without a Content-Length header the body is taken to be empty.
                if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
            }
            // Waits for the whole body: with headerEnd 40 and a length of 10, the buffer needs 54
            // bytes before the request is complete.
            if (buffer.size() < headerEnd + 4 + length) return;
            request.body = buffer.mid(headerEnd + 4, length);
            // Drops only this request's bytes, so a pipelined next request left in the buffer is
            // parsed by the next loop pass.
            buffer.remove(0, headerEnd + 4 + length);
            answer(socket, request);
        }
    }

    void answer(QTcpSocket* socket, const Request& request) {
        requests.append(request);
        ++openRequests;
        maxOpenRequests = std::max(maxOpenRequests, openRequests);
        // Unrouted paths get 404 with the body "not found".
        const Reply reply = m_routes.value(request.path, Reply{404, "not found", {}, 0, false});
        if (reply.never) return;
        QPointer<QTcpSocket> target(socket);
        const auto send = [this, target, reply] {
            // Counts the request as answered even when the socket is gone and nothing is written.
            --openRequests;
            if (!target) return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
            for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
            // Content-Length always follows the route's own headers and is computed from the body,
            // so routes should not set it.
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
            out += "Connection: keep-alive\r\n\r\n" + reply.body;
            target->write(out);
        };
        // With the socket as timer context, a delayed reply is dropped if the socket is destroyed
        // first.
        if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, socket, send);
        else
            send();
    }

    std::unique_ptr<QTcpServer> m_server;
    QHash<QByteArray, Reply> m_routes;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
