#pragma once

#include <QObject>
#include <functional>

#include "server/backend_api.h"
#include "server/http_listener.h"
#include "server/identity_check.h"

// The server's HTTP side: backend requests go to the API once the bearer
// token's owner is known. The API answers through a callback, so it may take
// its time elsewhere (ApiWorker) while this side keeps serving.
class ServerFront : public QObject {
    Q_OBJECT
public:
    using ApiHandler = std::function<void(ApiRequest, QString subject, std::function<void(ApiReply)>)>;

    ServerFront(ApiHandler api, IdentityCheck& identity, HttpLimits limits = {}, QObject* parent = nullptr);

    // HTTPS instead of HTTP; before listen().
    void useTls(const QSslConfiguration& configuration) { m_listener.useTls(configuration); }
    // The port listened on (`port` 0: any free one); 0 on failure.
    quint16 listen(const QHostAddress& address, quint16 port) { return m_listener.listen(address, port); }
    void stopListening() { m_listener.stopListening(); }

private:
    void handle(const HttpRequest& request, HttpReply reply);

    ApiHandler m_api;
    IdentityCheck& m_identity;
    HttpListener m_listener;
};
