#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include "server/speech_endpoint.h"

SpeechEndpoint makeSpeechEndpoint(SpeechKeyResolver, SpeechUsageSink, SpeechEndpointLimits, QObject* parent) {
    return [parent](QWebSocket* socket) {
        socket->setParent(parent);
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        const QJsonObject message{{QStringLiteral("error_code"), 503},
                                  {QStringLiteral("error_message"),
                                   QStringLiteral("This server was built without speech recognition.")}};
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        socket->close(QWebSocketProtocol::CloseCodeNormal);
    };
}
