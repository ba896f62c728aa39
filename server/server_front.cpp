#include "server/server_front.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>
#include <memory>

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "OTHER";
    }
}

QByteArray headerValue(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

void send(QHttpServerResponder& responder, const ApiReply& reply) {
    responder.write(reply.body, reply.contentType,
                    static_cast<QHttpServerResponder::StatusCode>(reply.status));
}

ApiReply errorReply(int status, const QString& message) {
    return {status,
            QJsonDocument(QJsonObject{{QStringLiteral("IsError"), true}, {QStringLiteral("Error"), message}})
                .toJson(QJsonDocument::Compact)};
}

}  // namespace

ServerFront::ServerFront(BackendApi& api, IdentityCheck& identity, QObject* parent)
    : QAbstractHttpServer(parent), m_api(api), m_identity(identity) {
    // Streams have a port of their own; an upgrade that lands here is closed
    // rather than left pending.
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections()) {
            if (std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection()) socket->abort();
        }
    });
}

quint16 ServerFront::listenOnLoopback(quint16 port) {
    return listen(QHostAddress::LocalHost, port);
}

bool ServerFront::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    ApiRequest apiRequest{methodName(request.method()), request.url().path(),
                          headerValue(request, "Content-Type"), request.body()};
    if (!BackendApi::needsIdentity(apiRequest.path)) {
        QHttpServerResponder responder = makeResponder(request, socket);
        send(responder, m_api.handle(apiRequest, {}));
        return true;
    }

    const QByteArray authorization = headerValue(request, "Authorization");
    if (!authorization.startsWith("Bearer ") || authorization.trimmed().size() <= 7) {
        QHttpServerResponder responder = makeResponder(request, socket);
        send(responder, errorReply(401, QStringLiteral("Sign-in required: no bearer token")));
        return true;
    }

    // The answer waits for the identity provider; the client may be gone by then.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    QPointer<QTcpSocket> alive(socket);
    QPointer<ServerFront> self(this);
    m_identity.resolve(
        QString::fromUtf8(authorization.mid(7).trimmed()),
        [self, alive, responder, apiRequest](IdentityCheck::Result result) {
            if (!self || !alive || alive->state() != QAbstractSocket::ConnectedState) return;
            switch (result.outcome) {
                case IdentityCheck::Outcome::Accepted:
                    send(*responder, self->m_api.handle(apiRequest, result.sub));
                    break;
                case IdentityCheck::Outcome::Rejected:
                    send(*responder, errorReply(401, QStringLiteral("Invalid or expired access token")));
                    break;
                case IdentityCheck::Outcome::Unavailable:
                    send(*responder,
                         errorReply(503, QStringLiteral("The sign-in service could not be reached")));
                    break;
            }
        });
    return true;
}

void ServerFront::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    send(responder, errorReply(404, QStringLiteral("Not found")));
}
