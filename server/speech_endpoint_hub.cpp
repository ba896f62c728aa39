/*
 * Builds the recognising endpoint: it converts the second-based SpeechEndpointLimits into
 * millisecond SessionLimits and forwards accept and drain to the one SpeechSessionHub it owns.
 */
#include <QWebSocket>

#include "server/speech/speech_session.h"
#include "server/speech/speech_session_hub.h"
#include "server/speech_endpoint.h"

namespace {

class HubEndpoint : public SpeechEndpoint {
public:
    HubEndpoint(SpeechKeyResolver resolver, SpeechUsageSink sink, SpeechEndpointLimits limits) {
        speech::SessionLimits sessionLimits;
        // Seconds become milliseconds here, e.g. idleSeconds 20 gives 20000 ms. closeWaitMs and
        // maxMessageBytes keep the SessionLimits defaults.
        sessionLimits.idleMs = limits.idleSeconds * 1000;
        sessionLimits.configWaitMs = limits.configSeconds * 1000;
        sessionLimits.burstSeconds = limits.burstSeconds;
        m_hub = std::make_unique<SpeechSessionHub>(std::move(resolver), std::move(sink), limits.maxStreams,
                                                   sessionLimits);
    }
    void accept(QWebSocket* socket) override { m_hub->accept(socket); }
    void drain(std::function<void()> done) override { m_hub->drain(std::move(done)); }

private:
    std::unique_ptr<SpeechSessionHub> m_hub;
};

}  // namespace

std::unique_ptr<SpeechEndpoint> makeSpeechEndpoint(SpeechKeyResolver resolver, SpeechUsageSink sink,
                                                   SpeechEndpointLimits limits) {
    return std::make_unique<HubEndpoint>(std::move(resolver), std::move(sink), limits);
}
