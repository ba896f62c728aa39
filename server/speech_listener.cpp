#include "server/speech_listener.h"

#include <QWebSocket>

SpeechListener::SpeechListener(SpeechEndpoint endpoint, QObject* parent)
    : QObject(parent),
      m_server(QStringLiteral("quillon-server"), QWebSocketServer::NonSecureMode),
      m_endpoint(std::move(endpoint)) {
    connect(&m_server, &QWebSocketServer::newConnection, this, &SpeechListener::acceptPending);
}

quint16 SpeechListener::listenOnLoopback(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port) ? m_server.serverPort() : 0;
}

void SpeechListener::acceptPending() {
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        if (socket->requestUrl().path() != u"/transcribe-websocket") {
            socket->setParent(this);
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("No WebSocket here"));
            continue;
        }
        m_endpoint(socket);
    }
}
