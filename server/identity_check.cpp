#include "server/identity_check.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace {
constexpr int kMaxCached = 4096;
constexpr int kLookupTimeoutMs = 10000;

// When a token that the provider just accepted stops being valid: the "exp"
// of a JWT access token. Opaque tokens say nothing, so none is given.
std::optional<QDateTime> tokenExpiry(const QString& token) {
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3) return std::nullopt;
    const auto payload = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    if (!payload) return std::nullopt;
    const QJsonValue exp = QJsonDocument::fromJson(*payload).object().value(u"exp");
    if (!exp.isDouble()) return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(exp.toDouble()), Qt::UTC);
}
}  // namespace

IdentityCheck::IdentityCheck(QUrl userInfoUrl, int cacheSeconds, QObject* parent)
    : QObject(parent), m_userInfoUrl(std::move(userInfoUrl)), m_cacheSeconds(cacheSeconds) {}

void IdentityCheck::resolve(const QString& accessToken, Done done) {
    // Keyed by a hash: the tokens themselves are not kept in memory longer than needed.
    const QByteArray key = QCryptographicHash::hash(accessToken.toUtf8(), QCryptographicHash::Sha256);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (auto it = m_cache.find(key); it != m_cache.end()) {
        if (it->expires > now) {
            done({Outcome::Accepted, it->sub});
            return;
        }
        m_cache.erase(it);
    }
    auto& waiting = m_pending[key];
    waiting.append(std::move(done));
    if (waiting.size() > 1) return;  // a lookup for this token is already on its way

    QNetworkRequest request(m_userInfoUrl);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kLookupTimeoutMs);
    QNetworkReply* reply = m_network.get(request);
    const std::optional<QDateTime> expires = tokenExpiry(accessToken);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, expires] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        Result result;
        if (status == 200) {
            const QString sub = QJsonDocument::fromJson(reply->readAll()).object().value(u"sub").toString();
            result = sub.isEmpty() ? Result{Outcome::Unavailable, {}} : Result{Outcome::Accepted, sub};
        } else if (status >= 400 && status < 500) {
            // Refused, whatever the reason (expired, malformed, unknown): the caller's fault.
            result = {Outcome::Rejected, {}};
        } else {
            qWarning().noquote() << "⚠️ identity: userinfo answered" << status << reply->errorString();
        }
        finished(key, result, expires);
    });
}

void IdentityCheck::finished(const QByteArray& tokenHash, Result result,
                             std::optional<QDateTime> tokenExpires) {
    // Kept no longer than the token lives: a token whose end is unknown is not kept at all.
    if (result.outcome == Outcome::Accepted && m_cacheSeconds > 0 && tokenExpires) {
        const QDateTime expires =
            std::min(QDateTime::currentDateTimeUtc().addSecs(m_cacheSeconds), *tokenExpires);
        if (m_cache.size() >= kMaxCached) m_cache.clear();
        if (expires > QDateTime::currentDateTimeUtc()) m_cache.insert(tokenHash, {result.sub, expires});
    }
    const QList<Done> waiting = m_pending.take(tokenHash);
    for (const Done& done : waiting) done(result);
}
