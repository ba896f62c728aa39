#include <QWebSocket>

#include "server/speech/speech_session_hub.h"
#include "server/speech_endpoint.h"

SpeechEndpoint makeSpeechEndpoint(SpeechKeyResolver resolver, SpeechUsageSink sink, QObject* parent) {
    auto* hub = new SpeechSessionHub(std::move(resolver), std::move(sink), parent);
    return [hub](QWebSocket* socket) { hub->accept(socket); };
}
