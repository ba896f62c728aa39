#pragma once

#include <QObject>
#include <QWebSocketServer>

#include "server/speech_endpoint.h"

// The speech WebSocket on a port of its own (127.0.0.1): Qt HTTP Server 6.4
// hands over upgraded sockets that neither send nor receive, so upgrades are
// served by Qt WebSockets directly. Only /transcribe-websocket is served, and
// never to a web page.
class SpeechListener : public QObject {
    Q_OBJECT
public:
    // `handshakeMs` bounds how long an upgrade request may take to arrive.
    SpeechListener(SpeechEndpoint& endpoint, int handshakeMs, QObject* parent = nullptr);

    // The port listened on (`port` 0: any free one); 0 on failure.
    quint16 listenOnLoopback(quint16 port);
    void stopListening() { m_server.close(); }

private:
    void acceptPending();

    QWebSocketServer m_server;
    SpeechEndpoint& m_endpoint;
};
