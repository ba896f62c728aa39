#pragma once

#include <QObject>

#include "server/backend_api.h"
#include "server/http_listener.h"
#include "server/identity_check.h"

// The server's HTTP side: backend requests go to the API once the bearer
// token's owner is known. Listens on 127.0.0.1 only.
class ServerFront : public QObject {
    Q_OBJECT
public:
    ServerFront(BackendApi& api, IdentityCheck& identity, HttpLimits limits = {}, QObject* parent = nullptr);

    // The port listened on (`port` 0: any free one); 0 on failure.
    quint16 listenOnLoopback(quint16 port);
    void stopListening() { m_listener.stopListening(); }

private:
    void handle(const HttpRequest& request, HttpReply reply);

    BackendApi& m_api;
    IdentityCheck& m_identity;
    HttpListener m_listener;
};
