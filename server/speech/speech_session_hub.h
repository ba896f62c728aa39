#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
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
    // Resolves a temporary key to its grant; invalid when unknown/expired.
    using KeyResolver = speech::SpeechSession::KeyResolver;
    // Called once per finished stream with the audio it carried (for usage accounting).
    using UsageSink = speech::SpeechSession::UsageSink;

    // Past maxSessions simultaneous keyed streams, new ones are refused: each
    // holds a loaded decoder (~100 MB, kept for the next stream) and a share
    // of the cores, so the limit keeps every accepted stream real-time.
    // Sockets that have not shown a valid key yet hold no place.
    SpeechSessionHub(KeyResolver, UsageSink, int maxSessions = 4, speech::SessionLimits limits = {},
                     QObject* parent = nullptr);
    ~SpeechSessionHub() override;

    void accept(QWebSocket* socket);  // takes ownership; speaks the streaming protocol
    // Ends every session (see SpeechSession::shutDown) and refuses new ones;
    // `done` runs once the last socket is gone.
    void drain(std::function<void()> done);

private:
    void sessionEnded();

    KeyResolver m_keys;
    UsageSink m_usage;
    std::shared_ptr<speech::DecoderPool> m_pool;
    int m_maxSessions;
    speech::SessionLimits m_limits;
    QSet<QString> m_streamingKeys;             // one stream per key at a time
    QHash<QString, double> m_unstoredSeconds;  // per user, over their open streams
    int m_sessions = 0;                        // sockets, keyed or not
    bool m_draining = false;
    std::function<void()> m_drained;
};
