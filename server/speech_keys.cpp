/*
 * Issues and resolves temporary keys. Only the SHA-256 hex of a key is stored, together with its
 * owner and issue time, and expiry is judged against a clock that can be injected.
 */
#include "server/speech_keys.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

SpeechKeys::SpeechKeys(ServerStore& store, int ttlSeconds, Clock clock)
    : m_store(store), m_ttlSeconds(ttlSeconds), m_clock(std::move(clock)) {
    // Without an injected clock, the current UTC time is used.
    if (!m_clock) m_clock = [] { return QDateTime::currentDateTimeUtc(); };
}

QString SpeechKeys::hashOf(const QString& key) {
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString SpeechKeys::issue(const QString& sub) {
    QByteArray random(32, Qt::Uninitialized);
    // The 32 bytes are filled as eight 32-bit words from the system generator; unpadded base64url
    // turns them into 43 characters after the prefix.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    const QString key = m_prefix + QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding |
                                                                       QByteArray::OmitTrailingEquals));
    m_store.recordSpeechKey(sub, hashOf(key), m_clock());
    return key;
}

QString SpeechKeys::resolve(const QString& key) const {
    if (key.isEmpty()) return {};
    const auto owner = m_store.speechKeyOwner(hashOf(key));
    if (!owner) return {};
    const qint64 age = owner->issuedAt.secsTo(m_clock());
    // An issue time later than the clock's time is rejected as well; an age exactly equal to the
    // TTL still passes.
    if (age < 0 || age > m_ttlSeconds) return {};
    return owner->sub;
}
