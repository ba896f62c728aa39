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
      m_pool(std::make_shared<speech::DecoderPool>()),
      m_maxSessions(maxSessions),
      m_limits(limits) {
    m_pool->preload(this);
}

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
    if (m_sessions >= m_maxSessions) {
        socket->setParent(this);
        speech::SpeechSession::refuse(socket, 503, u"Too many simultaneous streams; try again shortly"_s,
                                      5000);
        return;
    }
    ++m_sessions;
    auto* session = new speech::SpeechSession(socket, m_keys, m_usage, m_pool, this, m_limits, this);
    connect(session, &speech::SpeechSession::ended, this, [this, session] {
        --m_sessions;
        session->deleteLater();
    });
}
