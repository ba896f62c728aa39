/*
 * Wraps each accepted socket in a speech session parented to the hub, and hands each session a
 * StreamGate whose three closures share the hub's set of streaming keys and its per-user count of
 * unstored seconds. A count of live sessions rises on accept and falls when a session emits ended,
 * so drain can run its callback once the last socket is gone. The decoder pool is sized to the
 * stream limit and preloaded when the hub is built.
 */
#include "server/speech/speech_session_hub.h"

#include <QThread>
#include <QWebSocket>

#include "server/speech/speech_recognizer.h"
#include "server/speech/speech_session.h"

using namespace Qt::StringLiterals;

SpeechSessionHub::SpeechSessionHub(KeyResolver keys, UsageSink usage, int maxSessions,
                                   speech::SessionLimits limits, QObject* parent)
    : QObject(parent),
      m_keys(std::move(keys)),
      m_usage(std::move(usage)),
      // Every admitted stream finds a loaded decoder once the first ones have run.
      m_pool(std::make_shared<speech::DecoderPool>(speech::DecoderPool::defaultModelDir(), maxSessions)),
      m_maxSessions(maxSessions),
      m_limits(limits) {
    m_pool->preload(this);
}

// Sessions are deleted first so they stop their workers; only then are the threads, direct
// children because the hub passes itself as threadOwner, told to quit and joined.
SpeechSessionHub::~SpeechSessionHub() {
    // Sessions stop their workers; the threads must be joined before they go.
    qDeleteAll(findChildren<speech::SpeechSession*>(Qt::FindDirectChildrenOnly));
    for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly)) {
        thread->quit();
        thread->wait();
    }
}

void SpeechSessionHub::accept(QWebSocket* socket) {
    if (!socket) return;
    if (m_draining) {
        socket->setParent(this);
        speech::SpeechSession::refuse(socket, 503, u"The server is shutting down; try again shortly"_s,
                                      m_limits.closeWaitMs);
        return;
    }
    speech::StreamGate gate;
    // The duplicate-key check comes before the capacity check, so a second stream on a busy key
    // gets 429 even when the hub is full; the key is inserted only when both checks pass.
    gate.claim = [this](const QString& key) -> std::optional<speech::StreamGate::Refusal> {
        if (m_streamingKeys.contains(key))
            return speech::StreamGate::Refusal{429, u"This key already has a stream open"_s};
        if (m_streamingKeys.size() >= m_maxSessions)
            return speech::StreamGate::Refusal{503, u"Too many simultaneous streams; try again shortly"_s};
        m_streamingKeys.insert(key);
        return std::nullopt;
    };
    gate.release = [this](const QString& key) { m_streamingKeys.remove(key); };
    // Totals can go down as well as up: a user at 2.5 who then spends -2.5 reaches 0, and the
    // entry is dropped. The 1e-9 margin absorbs floating-point residue. The total is returned even
    // when the entry was just removed.
    gate.spend = [this](const QString& user, double seconds) {
        double& total = m_unstoredSeconds[user];
        total += seconds;
        const double now = total;
        if (total <= 1e-9) m_unstoredSeconds.remove(user);
        return now;
    };
    // Counted before any key is shown, so drain also waits for sockets that never configured.
    ++m_sessions;
    auto* session =
        new speech::SpeechSession(socket, m_keys, m_usage, std::move(gate), m_pool, this, m_limits, this);
    // deleteLater, because ended is emitted by the session itself and deleting it inside its own
    // signal would destroy the sender mid-emission.
    connect(session, &speech::SpeechSession::ended, this, [this, session] {
        session->deleteLater();
        sessionEnded();
    });
}

void SpeechSessionHub::drain(std::function<void()> done) {
    m_draining = true;
    m_drained = std::move(done);
    for (speech::SpeechSession* session : findChildren<speech::SpeechSession*>(Qt::FindDirectChildrenOnly))
        session->shutDown();
    // With no sessions left, done runs at once; std::exchange empties m_drained so a later
    // sessionEnded cannot run it a second time.
    if (m_sessions == 0 && m_drained) std::exchange(m_drained, nullptr)();
}

void SpeechSessionHub::sessionEnded() {
    --m_sessions;
    if (m_draining && m_sessions == 0 && m_drained) std::exchange(m_drained, nullptr)();
}
