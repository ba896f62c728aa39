#include "tests/peers/loopback_server.h"

#include <QHostAddress>
#include <QSslServer>
#include <QTcpServer>

namespace peers {

QTcpServer* listenOnLoopback(QObject* owner, const std::optional<QSslConfiguration>& tls, quint16 port,
                             QString* error) {
    QTcpServer* server = nullptr;
    if (tls) {
        auto* sslServer = new QSslServer(owner);
        sslServer->setSslConfiguration(*tls);
        server = sslServer;
    } else {
        server = new QTcpServer(owner);
    }
    if (!server->listen(QHostAddress::LocalHost, port)) {
        if (error) *error = server->errorString();
        delete server;
        return nullptr;
    }
    return server;
}

}  // namespace peers
