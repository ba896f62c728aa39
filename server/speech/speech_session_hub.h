#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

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

    SpeechSessionHub(KeyResolver, UsageSink, QObject* parent = nullptr);
    ~SpeechSessionHub() override;

    void accept(QWebSocket* socket);  // takes ownership; speaks the streaming protocol

private:
    KeyResolver m_keys;
    UsageSink m_usage;
    std::shared_ptr<speech::DecoderPool> m_pool;
    int m_sessions = 0;
};
