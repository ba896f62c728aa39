#include "server/speech/speech_session_hub.h"

#include <QThread>
#include <QWebSocket>

#include "server/speech/speech_recognizer.h"
#include "server/speech/speech_session.h"

using namespace Qt::StringLiterals;

namespace {

// Each stream holds a loaded decoder (~100 MB); past this, new streams are
// turned away instead of exhausting the machine.
constexpr int kMaxSessions = 16;

}  // namespace

SpeechSessionHub::SpeechSessionHub(KeyResolver keys, UsageSink usage, QObject* parent)
    : QObject(parent),
      m_keys(std::move(keys)),
      m_usage(std::move(usage)),
      m_pool(std::make_shared<speech::DecoderPool>()) {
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
    if (m_sessions >= kMaxSessions) {
        socket->setParent(this);
        speech::SpeechSession::refuse(socket, 503, u"Too many simultaneous streams; try again shortly"_s,
                                      5000);
        return;
    }
    ++m_sessions;
    auto* session = new speech::SpeechSession(socket, m_keys, m_usage, m_pool, this, {}, this);
    connect(session, &speech::SpeechSession::ended, this, [this, session] {
        --m_sessions;
        session->deleteLater();
    });
}
