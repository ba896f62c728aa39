#include "server/http_listener.h"

#include <QSslServer>
#include <QTcpSocket>

HttpListener::HttpListener(HttpHandler handler, HttpLimits limits, QObject* parent)
    : QObject(parent),
      m_server(std::make_unique<QTcpServer>()),
      m_handler(std::move(handler)),
      m_limits(limits) {
    watch();
}

void HttpListener::useTls(const QSslConfiguration& configuration) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    // A client that never finishes its handshake holds a socket like a
    // half-sent request does.
    server->setHandshakeTimeout(m_limits.requestMs);
    m_server = std::move(server);
    watch();
}

void HttpListener::watch() {
    // Not newConnection: a TLS server announces a socket there before its
    // handshake, and queues it only once it is encrypted.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            auto* connection = new HttpConnection(socket, m_handler, m_limits, this);
            connect(connection, &HttpConnection::closed, connection, &QObject::deleteLater);
        }
    });
}

quint16 HttpListener::listen(const QHostAddress& address, quint16 port) {
    return m_server->listen(address, port) ? m_server->serverPort() : 0;
}
