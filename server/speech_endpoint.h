#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "server/speech_grant.h"

class QWebSocket;

// The user a temporary key was issued for and what it allows; invalid when
// the key is unknown or expired.
using SpeechKeyResolver = std::function<SpeechGrant(const QString& temporaryKey)>;
// The audio one finished stream carried, for usage accounting.
using SpeechUsageSink = std::function<void(const SpeechUsage&)>;

struct SpeechEndpointLimits {
    int maxStreams = 4;     // simultaneous keyed streams; more are refused with 503
    int idleSeconds = 20;   // without audio or keepalive, a stream is closed with 408
    int configSeconds = 5;  // a socket without its configuration by then is closed
    int burstSeconds = 30;  // audio further ahead of real time is refused with 429
};

// What serves the sockets opened on /transcribe-websocket.
class SpeechEndpoint {
public:
    virtual ~SpeechEndpoint() = default;
    // Takes ownership of the socket.
    virtual void accept(QWebSocket* socket) = 0;
    // Ends every stream with a close frame, its usage stored; `done` runs once all are gone.
    virtual void drain(std::function<void()> done) = 0;
};

// Built with recognition when the build has it, else an endpoint that
// answers every socket with a clear error.
std::unique_ptr<SpeechEndpoint> makeSpeechEndpoint(SpeechKeyResolver resolver, SpeechUsageSink sink,
                                                   SpeechEndpointLimits limits);
