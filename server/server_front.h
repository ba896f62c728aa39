#pragma once

#include <QAbstractHttpServer>

#include "server/backend_api.h"
#include "server/identity_check.h"

// The server's HTTP side: backend requests go to the API once the bearer
// token's owner is known. Listens on 127.0.0.1 only.
class ServerFront : public QAbstractHttpServer {
    Q_OBJECT
public:
    ServerFront(BackendApi& api, IdentityCheck& identity, QObject* parent = nullptr);

    // The port listened on (`port` 0: any free one); 0 on failure.
    quint16 listenOnLoopback(quint16 port);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    BackendApi& m_api;
    IdentityCheck& m_identity;
};
