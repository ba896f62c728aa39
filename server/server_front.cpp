#include "server/server_front.h"

#include <QPointer>

namespace {

HttpResponse toResponse(const ApiReply& reply) {
    return {reply.status, reply.body, reply.contentType};
}

}  // namespace

ServerFront::ServerFront(ApiHandler api, IdentityCheck& identity, HttpLimits limits, QObject* parent)
    : QObject(parent),
      m_api(std::move(api)),
      m_identity(identity),
      m_listener([this](const HttpRequest& request, HttpReply reply) { handle(request, std::move(reply)); },
                 limits) {}

void ServerFront::handle(const HttpRequest& request, HttpReply reply) {
    // Browsers always name the page's origin; the app never does. A page the
    // user happens to have open gets nothing from this port.
    if (request.hasHeader("Origin")) {
        reply(httpError(403, QStringLiteral("Requests from web pages are not served")));
        return;
    }
    ApiRequest apiRequest{request.method, request.path, request.header("Content-Type"), request.body};
    if (!BackendApi::needsIdentity(apiRequest.path)) {
        m_api(apiRequest, {}, [reply](const ApiReply& answer) { reply(toResponse(answer)); });
        return;
    }

    const QByteArray authorization = request.header("Authorization");
    if (!authorization.startsWith("Bearer ") || authorization.trimmed().size() <= 7) {
        reply(httpError(401, QStringLiteral("Sign-in required: no bearer token")));
        return;
    }

    // The answer waits for the identity provider; the connection keeps its
    // place in line for it.
    QPointer<ServerFront> self(this);
    m_identity.resolve(QString::fromUtf8(authorization.mid(7).trimmed()), [self, reply, apiRequest](
                                                                              IdentityCheck::Result result) {
        if (!self) return;
        switch (result.outcome) {
            case IdentityCheck::Outcome::Accepted:
                self->m_api(apiRequest, result.sub,
                            [reply](const ApiReply& answer) { reply(toResponse(answer)); });
                break;
            case IdentityCheck::Outcome::Rejected:
                reply(httpError(401, QStringLiteral("Invalid or expired access token")));
                break;
            case IdentityCheck::Outcome::Unavailable:
                reply(httpError(503, QStringLiteral("The sign-in service could not be reached")));
                break;
        }
    });
}
