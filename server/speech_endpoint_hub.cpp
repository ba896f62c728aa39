#include <QWebSocket>

#include "server/speech/speech_session.h"
#include "server/speech/speech_session_hub.h"
#include "server/speech_endpoint.h"

SpeechEndpoint makeSpeechEndpoint(SpeechKeyResolver resolver, SpeechUsageSink sink,
                                  SpeechEndpointLimits limits, QObject* parent) {
    speech::SessionLimits sessionLimits;
    sessionLimits.idleMs = limits.idleSeconds * 1000;
    auto* hub =
        new SpeechSessionHub(std::move(resolver), std::move(sink), limits.maxStreams, sessionLimits, parent);
    return [hub](QWebSocket* socket) { hub->accept(socket); };
}
