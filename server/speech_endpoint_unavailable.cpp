/*
 * Serves builds without recognition: each socket gets one JSON error with code 503 followed by a
 * normal close, and drain has nothing to wait for.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include "server/speech_endpoint.h"

namespace {

class UnavailableEndpoint : public SpeechEndpoint {
public:
    void accept(QWebSocket* socket) override {
        // The socket deletes itself once the disconnect completes, so the endpoint keeps no
        // reference to it.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        const QJsonObject message{{QStringLiteral("error_code"), 503},
                                  {QStringLiteral("error_message"),
                                   QStringLiteral("This server was built without speech recognition.")}};
        // Sent before close, so the client reads the error ahead of the close frame.
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        socket->close(QWebSocketProtocol::CloseCodeNormal);
    }
    // Runs done synchronously, since there are never open streams to wait for.
    void drain(std::function<void()> done) override { done(); }
};

}  // namespace

std::unique_ptr<SpeechEndpoint> makeSpeechEndpoint(SpeechKeyResolver, SpeechUsageSink, SpeechEndpointLimits) {
    return std::make_unique<UnavailableEndpoint>();
}
