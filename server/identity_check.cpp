#include "server/identity_check.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

namespace {
constexpr int kMaxCached = 4096;
constexpr int kLookupTimeoutMs = 10000;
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
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] {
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
        finished(key, result);
    });
}

void IdentityCheck::finished(const QByteArray& tokenHash, Result result) {
    if (result.outcome == Outcome::Accepted && m_cacheSeconds > 0) {
        if (m_cache.size() >= kMaxCached) m_cache.clear();
        m_cache.insert(tokenHash, {result.sub, QDateTime::currentDateTimeUtc().addSecs(m_cacheSeconds)});
    }
    const QList<Done> waiting = m_pending.take(tokenHash);
    for (const Done& done : waiting) done(result);
}
