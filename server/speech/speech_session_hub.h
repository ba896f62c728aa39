#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "server/speech/speech_session.h"

class QWebSocket;

namespace speech {
class DecoderPool;
}

// The speech endpoint's sessions: one per accepted socket, each recognising
// its stream offline (English).
class SpeechSessionHub : public QObject {
    Q_OBJECT
public:
    // Resolves a temporary key to the user it was issued for; empty when unknown/expired.
    using KeyResolver = std::function<QString(const QString& temporaryKey)>;
    // Called once per finished stream with the audio seconds received (for usage accounting).
    using UsageSink = std::function<void(const QString& userId, double audioSeconds)>;

    // Past maxSessions simultaneous streams, new ones are refused: each holds a
    // loaded decoder (~100 MB), so the limit keeps the machine usable.
    SpeechSessionHub(KeyResolver, UsageSink, int maxSessions = 16, speech::SessionLimits limits = {},
                     QObject* parent = nullptr);
    ~SpeechSessionHub() override;

    void accept(QWebSocket* socket);  // takes ownership; speaks the streaming protocol

private:
    KeyResolver m_keys;
    UsageSink m_usage;
    std::shared_ptr<speech::DecoderPool> m_pool;
    int m_maxSessions;
    speech::SessionLimits m_limits;
    int m_sessions = 0;
};
