#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWebSocket;

// What serves the sockets opened on /transcribe-websocket. Takes ownership of
// each socket it is handed.
using SpeechEndpoint = std::function<void(QWebSocket*)>;
// The user a temporary key was issued for; empty when unknown or expired.
using SpeechKeyResolver = std::function<QString(const QString& temporaryKey)>;
// Audio seconds one finished stream received, for usage accounting.
using SpeechUsageSink = std::function<void(const QString& userId, double audioSeconds)>;

struct SpeechEndpointLimits {
    int maxStreams = 16;   // simultaneous streams; more are refused with 503
    int idleSeconds = 20;  // without audio or keepalive, a stream is closed with 408
};

// Built with recognition when the build has it, else an endpoint that
// answers every socket with a clear error.
SpeechEndpoint makeSpeechEndpoint(SpeechKeyResolver resolver, SpeechUsageSink sink,
                                  SpeechEndpointLimits limits, QObject* parent);
