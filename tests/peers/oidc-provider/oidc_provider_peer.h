#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkReply;

// The local OpenID provider (server.mjs, `oidc-provider` from npm) run as a
// child process on 127.0.0.1 over HTTPS. Its dependencies come from
// `npm ci --prefix tests/peers/oidc-provider` (the test command runs it).
class OidcProviderPeer : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString slug = QStringLiteral("quillon");
        QString clientId = QStringLiteral("quillon-desktop");
        QStringList redirectUris = {QStringLiteral("quillon://callback")};
        int accessTokenTtlSeconds = 3600;
        // alice (name, e-mail), bob (user name only), carol (no e-mail)
        QString user = QStringLiteral("alice");
    };

    explicit OidcProviderPeer(Options options, QObject* parent = nullptr);
    explicit OidcProviderPeer(QObject* parent = nullptr) : OidcProviderPeer(Options(), parent) {}
    ~OidcProviderPeer() override;

    // Starts node and waits for the base URL; false with errorText() on failure.
    bool start(int timeoutMs = 30000);
    QString errorText() const { return m_error; }

    QUrl baseUrl() const { return m_baseUrl; }
    QString caPath() const { return m_caPath; }
    // Trusts the throwaway CA, peer verification on.
    QSslConfiguration sslConfiguration() const;

    QUrl authorizationEndpoint() const { return endpoint(QStringLiteral("/application/o/authorize/")); }
    QUrl tokenEndpoint() const { return endpoint(QStringLiteral("/application/o/token/")); }
    QUrl userInfoEndpoint() const { return endpoint(QStringLiteral("/application/o/userinfo/")); }
    QUrl endSessionEndpoint() const {
        return endpoint(QStringLiteral("/application/o/%1/end-session/").arg(m_options.slug));
    }
    QUrl endpoint(const QString& path) const;

    // What the next browser interactions do: sign in as `user`, or refuse with
    // the OAuth error `deny` (e.g. "access_denied") when it is not empty.
    bool setInteraction(const QString& user, const QString& deny = {});
    // Provider events so far: "authorization.success", "grant.success",
    // "end_session.success", "grant.revoked".
    QStringList events();

    // A blocking HTTPS GET against the provider (status and body).
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    Reply get(const QUrl& url, const QByteArray& bearerToken = {});

private:
    Options m_options;
    QProcess m_process;
    QUrl m_baseUrl;
    QString m_caPath;
    QString m_error;
    QNetworkAccessManager m_manager;
};

// Plays the user's browser against the provider: follows redirects with its
// own cookie jar, submits the self-submitting forms the provider shows, and
// stops where the provider sends it to a non-web URL (the app's scheme).
class ScriptedBrowser : public QObject {
    Q_OBJECT
public:
    explicit ScriptedBrowser(QSslConfiguration ssl, QObject* parent = nullptr);

    void open(const QUrl& url);
    // The pages visited, in order (without their queries).
    QStringList visited() const { return m_visited; }

signals:
    // Where the provider sent the browser outside the web (e.g. quillon://callback?...).
    void landed(const QUrl& url);
    // The walk ended on a page that neither redirects nor submits itself.
    void stuck(int status, const QString& detail);

private:
    void request(const QUrl& url, const QByteArray& formBody = {});
    void onFinished(QNetworkReply* reply);

    QSslConfiguration m_ssl;
    QNetworkAccessManager m_manager;
    QStringList m_visited;
    int m_steps = 0;
};
