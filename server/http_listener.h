#pragma once

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>
#include <memory>

#include "server/http_connection.h"

// Accepts HTTP connections and gives each to an HttpConnection with the same
// handler and limits.
class HttpListener : public QObject {
    Q_OBJECT
public:
    HttpListener(HttpHandler handler, HttpLimits limits, QObject* parent = nullptr);

    // Serves HTTPS from now on: a connection is handed over once its TLS
    // handshake is done (within the request deadline). Before listen().
    void useTls(const QSslConfiguration& configuration);

    // The port listened on (`port` 0: any free one); 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port);
    void stopListening() { m_server->close(); }

private:
    void watch();

    std::unique_ptr<QTcpServer> m_server;
    HttpHandler m_handler;
    HttpLimits m_limits;
};
