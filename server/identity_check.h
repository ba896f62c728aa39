#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Who a bearer access token belongs to, asked of the identity provider's
// userinfo endpoint. Answers are kept for a short time so a burst of requests
// costs one lookup, never past the token's own expiry (so only tokens that
// carry one, JWTs, are kept); a token the provider refuses is never kept.
class IdentityCheck : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Accepted, Rejected, Unavailable };
    struct Result {
        Outcome outcome = Outcome::Unavailable;
        QString sub;
    };
    using Done = std::function<void(Result)>;

    IdentityCheck(QUrl userInfoUrl, int cacheSeconds, QObject* parent = nullptr);

    // `done` runs once, possibly before resolve returns (a cached answer).
    void resolve(const QString& accessToken, Done done);

private:
    void finished(const QByteArray& tokenHash, Result result, std::optional<QDateTime> tokenExpires);

    struct Cached {
        QString sub;
        QDateTime expires;
    };
    QUrl m_userInfoUrl;
    int m_cacheSeconds;
    QNetworkAccessManager m_network;
    QHash<QByteArray, Cached> m_cache;
    QHash<QByteArray, QList<Done>> m_pending;
};
