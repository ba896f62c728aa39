#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QWebSocketServer>
#include <optional>

#include "server/speech_endpoint.h"

// The speech WebSocket on a port of its own: Qt HTTP Server 6.4 hands over
// upgraded sockets that neither send nor receive, so upgrades are served by
// Qt WebSockets directly. Only /transcribe-websocket is served, and never to
// a web page.
class SpeechListener : public QObject {
    Q_OBJECT
public:
    // `handshakeMs` bounds how long an upgrade request may take to arrive;
    // with `tls` the socket is wss:// only.
    SpeechListener(SpeechEndpoint& endpoint, int handshakeMs,
                   const std::optional<QSslConfiguration>& tls = std::nullopt, QObject* parent = nullptr);

    // The port listened on (`port` 0: any free one); 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port);
    void stopListening() { m_server.close(); }

private:
    void acceptPending();

    QWebSocketServer m_server;
    SpeechEndpoint& m_endpoint;
};
