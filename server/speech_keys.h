#pragma once

#include <QString>
#include <functional>

#include "server/server_store.h"

// Temporary keys for the speech endpoint: one per dictation, bound to the
// user it was issued for and valid for a short time. Only a hash is stored.
class SpeechKeys {
public:
    using Clock = std::function<QDateTime()>;

    SpeechKeys(ServerStore& store, int ttlSeconds, Clock clock = {});

    // What every key starts with, so a key in a log shows where it came from.
    void setPrefix(QString prefix) { m_prefix = std::move(prefix); }

    QString issue(const QString& sub);
    // The user the key was issued for; empty when it is unknown or expired.
    QString resolve(const QString& key) const;

    static QString hashOf(const QString& key);

private:
    ServerStore& m_store;
    int m_ttlSeconds;
    Clock m_clock;
    QString m_prefix = QStringLiteral("qsk_");
};
