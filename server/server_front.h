#pragma once

#include <QObject>

#include "server/backend_api.h"
#include "server/http_listener.h"
#include "server/identity_check.h"

// The server's HTTP side: backend requests go to the API once the bearer
// token's owner is known.
class ServerFront : public QObject {
    Q_OBJECT
public:
    ServerFront(BackendApi& api, IdentityCheck& identity, HttpLimits limits = {}, QObject* parent = nullptr);

    // HTTPS instead of HTTP; before listen().
    void useTls(const QSslConfiguration& configuration) { m_listener.useTls(configuration); }
    // The port listened on (`port` 0: any free one); 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port) { return m_listener.listen(address, port); }
    void stopListening() { m_listener.stopListening(); }

private:
    void handle(const HttpRequest& request, HttpReply reply);

    BackendApi& m_api;
    IdentityCheck& m_identity;
    HttpListener m_listener;
};
