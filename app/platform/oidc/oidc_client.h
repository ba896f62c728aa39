#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkRequest;
class RedirectReceiver;

// The identity provider's endpoints, given directly (no discovery).
struct OidcServiceConfiguration {
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;
    QUrl endSessionEndpoint;
};

// What the token endpoint handed out; each may be absent.
struct OidcTokens {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
};

// A failed sign-in step. The message is safe to print: it never holds a token
// or an authorization code.
class OidcError : public std::runtime_error {
public:
    explicit OidcError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

namespace oidc_detail {
// One sign-in waiting for its redirect.
class PendingAuthorization : public QObject {
    Q_OBJECT
public:
    QString state;
    QString redirectScheme;
    bool done = false;
    std::optional<QUrl> redirect;
    std::optional<QString> failure;
    void finish();
signals:
    void finished();
};
}  // namespace oidc_detail

// A small OpenID Connect client for a public (secret-less) desktop client:
// authorization code with PKCE (S256) and a random state in the user's
// browser, the redirect caught through the app's URL scheme, then the code
// exchange; token refresh; RP-initiated end of session. Endpoints must use
// https unless their host is a loopback address.
class OidcClient : public QObject {
    Q_OBJECT
public:
    // Opens a URL in the user's browser; false when that failed.
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit OidcClient(QObject* parent = nullptr);
    ~OidcClient() override;

    static OidcClient& instance();

    // Defaults: QDesktopServices::openUrl, RedirectReceiver::instance(), the
    // default TLS configuration, 10 minutes for the browser step, 30 seconds
    // per token request.
    void setUrlOpener(UrlOpener opener);
    void setRedirectReceiver(RedirectReceiver* receiver);
    void setSslConfiguration(const QSslConfiguration& configuration);
    void setAuthorizationTimeout(int milliseconds);
    void setRequestTimeout(int milliseconds);

    // Opens the authorization page in the browser, waits for the redirect to
    // `redirectUrl`, checks its state and exchanges the code (with the PKCE
    // verifier). Throws OidcError when the provider refuses, the state does
    // not match, the user gives up (time limit or cancelAuthorization) or the
    // exchange fails. Starting a new sign-in cancels a pending one.
    QCoro::Task<OidcTokens> authorizeAndExchangeCode(QString clientId, QUrl redirectUrl,
                                                     OidcServiceConfiguration configuration,
                                                     QStringList scopes);

    // grant_type=refresh_token with client_id in the form body.
    QCoro::Task<OidcTokens> refreshTokens(QString clientId, OidcServiceConfiguration configuration,
                                          QStringList scopes, QString refreshToken);

    // Opens the end-session page (id_token_hint, post_logout_redirect_uri,
    // state) in the browser and returns; the provider ends its session there.
    // Its later redirect is recognised and dropped. Throws OidcError when the
    // endpoint is unusable or the browser cannot be opened.
    QCoro::Task<> endSession(QString idTokenHint, QUrl postLogoutRedirectUrl,
                             OidcServiceConfiguration configuration);

    // Fails a pending sign-in with "Sign-in was cancelled". A redirect that
    // arrives later for it (or for a replaced or timed-out one) is refused
    // and leaves the sign-in running then alone.
    void cancelAuthorization();
    bool isAuthorizing() const { return m_pending != nullptr; }

    // https, or http on 127.0.0.0/8, ::1 or localhost. Throws OidcError otherwise.
    static void requireSecureEndpoint(const QUrl& url, const QString& what);
    // RFC 7636: 43 characters from the unreserved set, and its S256 challenge.
    static QString makeCodeVerifier();
    static QString codeChallengeS256(const QString& verifier);

private:
    void onRedirect(const QUrl& url);
    void rememberEnded(const QString& state);
    QCoro::Task<OidcTokens> postTokenRequest(QUrl endpoint, QByteArray body, QString what);
    QNetworkRequest tokenRequest(const QUrl& endpoint) const;

    QNetworkAccessManager* m_manager;
    UrlOpener m_opener;
    QPointer<RedirectReceiver> m_receiver;
    QMetaObject::Connection m_receiverConnection;
    std::optional<QSslConfiguration> m_ssl;
    int m_authorizationTimeoutMs = 10 * 60 * 1000;
    int m_requestTimeoutMs = 30 * 1000;
    QPointer<oidc_detail::PendingAuthorization> m_pending;
    // States of end-session requests whose redirect may still come back.
    QSet<QString> m_logoutStates;
    // States of sign-ins that ended without their redirect (cancelled, replaced, timed out).
    QSet<QString> m_endedStates;
};
