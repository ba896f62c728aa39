#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/services/network/backend_http_client.h"
class OidcClient;
class SecureStore;
struct OidcServiceConfiguration;

// The signed-in user. `sub` is the user's only identity towards the backend.
struct UserProfile {
    QString sub;
    std::optional<QString> name;
    std::optional<QString> email;
};

// A sign-in step that failed for a reason of its own (bad claims, backend refusal ...).
class AuthError : public std::runtime_error {
public:
    explicit AuthError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// What an AuthService works with; empty members take the process-wide defaults.
struct AuthServiceSetup {
    SecureStore* store = nullptr;                   // default: SecureStore::shared()
    OidcClient* oidcClient = nullptr;               // default: OidcClient::instance()
    std::unique_ptr<BoundedHttpClient> httpClient;  // default: the backend's bounded client
    std::optional<QString> backendBaseUrl;          // default: the configured backend
};

// Sign-in state of the application: OpenID Connect sign-in with the identity
// provider, tokens and profile kept in the secure store (and nowhere else on
// disk), session restore at start, token refresh when userinfo rejects the
// access token, registration with the backend, and sign-out.
//
// The rest of the app reads `user()`; an absent user or an empty `sub` means
// signed out. While signed in, backend requests carry the access token as a
// bearer token so the backend can check the identity a request claims.
class AuthService {
public:
    // The process-wide service; it provides the backend identity to every HTTP client.
    static AuthService& instance();

    AuthService();
    explicit AuthService(AuthServiceSetup setup);
    virtual ~AuthService();
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    std::optional<UserProfile> user() const { return _user; }
    bool isAuthenticated() const { return _user.has_value(); }

    // Replaces the current user (a completed sign-in, a restored session, or sign-out with none).
    void setUser(std::optional<UserProfile> user) { _user = std::move(user); }

    // The access token while a user is signed in (for the backend's bearer header).
    std::optional<QString> backendAccessToken() const;
    // Makes this service the one whose token goes with backend requests of every client.
    void provideBackendIdentity();

    // Interactive sign-in; true when signed in and registered with the backend.
    QCoro::Task<bool> login();
    // Restores a stored session; true when a user is now signed in. Never throws.
    QCoro::Task<bool> checkExistingSession();
    // Ends a sign-in waiting for the browser; login() then returns false.
    void cancelLogin();
    // Deletes the stored keys, ends the provider session (best effort) and
    // forgets the state. Throws SecureStoreError when a key cannot be deleted;
    // the user is then still signed in.
    QCoro::Task<> logout();

    static QStringList scopes();
    // The keys checkExistingSession() reads when nobody is signed in.
    static QStringList sessionKeys();

    // The id token's payload, or none (logged) when it is not a readable JWT.
    // The signature is not checked: the token comes straight from the token endpoint over TLS.
    static std::optional<QJsonObject> _decodeIdToken(const QString& idToken);
    // The body as a JSON object, or an empty one.
    static QJsonObject _tryDecodeJson(const QByteArray& text);

private:
    QString _authentikUrl() const;
    QString _slug() const;
    QString _clientId() const;
    QString _redirectScheme() const;
    QString _userInfoUrl() const;
    QUrl _redirectUrl() const;
    OidcServiceConfiguration _serviceConfig() const;
    QUrl _backendUrl(const QString& path) const;

    SecureStore& _store() const;
    OidcClient& _oidc() const;

    QCoro::Task<> _fetchUserInfo();
    QCoro::Task<bool> _refreshTokensIfPossible();
    QCoro::Task<> _saveTokens();
    void _extractClaims(const QString& idToken);
    QCoro::Task<> _syncUserWithBackend(UserProfile profile);
    void _clearState();

    SecureStore* _storeOverride = nullptr;
    OidcClient* _oidcOverride = nullptr;
    std::unique_ptr<BoundedHttpClient> _httpClient;
    std::optional<QString> _backendBaseUrl;

    std::optional<QString> _accessToken;
    std::optional<QString> _refreshToken;
    std::optional<QString> _idToken;
    std::optional<UserProfile> _user;
};
