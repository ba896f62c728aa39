/*
 * Serves WebSocket upgrades on a QWebSocketServer of its own, in secure mode when a TLS
 * configuration is given. Any upgrade that carries an Origin is refused during the handshake. Each
 * pending socket whose path is /transcribe-websocket goes to the endpoint, and every other socket
 * is closed as a policy violation.
 */
#include "server/speech_listener.h"

#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

SpeechListener::SpeechListener(SpeechEndpoint& endpoint, int handshakeMs,
                               const std::optional<QSslConfiguration>& tls, QObject* parent)
    : QObject(parent),
      m_server(QStringLiteral("quillon-server"),
               tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode),
      m_endpoint(endpoint) {
    if (tls) m_server.setSslConfiguration(*tls);
    m_server.setHandshakeTimeout(handshakeMs);
    // Browsers always send the page's origin with an upgrade; the app sends
    // none. A page open in the user's browser must not hold streams here.
    connect(&m_server, &QWebSocketServer::originAuthenticationRequired, this,
            [](QWebSocketCorsAuthenticator* authenticator) {
                // Only an empty origin is allowed, so an upgrade from a browser page is turned
                // away before any socket exists.
                authenticator->setAllowed(authenticator->origin().isEmpty());
            });
    connect(&m_server, &QWebSocketServer::newConnection, this, &SpeechListener::acceptPending);
}

quint16 SpeechListener::listen(const QHostAddress& address, quint16 port) {
    // serverPort reports the port actually bound, which matters when 0 asked for any free one.
    return m_server.listen(address, port) ? m_server.serverPort() : 0;
}

void SpeechListener::acceptPending() {
    // Loops until the queue is empty, because one newConnection signal can stand for several
    // pending sockets.
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        if (socket->requestUrl().path() != u"/transcribe-websocket") {
            // The listener owns the rejected socket until it deletes itself on disconnect.
            socket->setParent(this);
            connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("No WebSocket here"));
            continue;
        }
        m_endpoint.accept(socket);
    }
}
