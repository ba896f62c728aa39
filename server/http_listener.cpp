#include "server/http_listener.h"

#include <QTcpSocket>

HttpListener::HttpListener(HttpHandler handler, HttpLimits limits, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_limits(limits) {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            auto* connection = new HttpConnection(socket, m_handler, m_limits, this);
            connect(connection, &HttpConnection::closed, connection, &QObject::deleteLater);
        }
    });
}

quint16 HttpListener::listen(const QHostAddress& address, quint16 port) {
    return m_server.listen(address, port) ? m_server.serverPort() : 0;
}
