/*
 * Runs the application's sign-in state: an OpenID Connect authorization through OidcClient, tokens
 * and profile kept in the secure store, session restore, userinfo lookup, token refresh and
 * registration with the backend. login() gets tokens, reads id token claims into `_user`,
 * completes them from userinfo, saves everything and then posts the user to the backend.
 * checkExistingSession() rebuilds the same state from the store, first from the JSON blob of
 * tokens and then from the flat keys. All methods share the four optional members `_accessToken`,
 * `_refreshToken`, `_idToken` and `_user`, and `_clearState()` resets them together. The
 * file-level `g_backendIdentity` decides whose access token every backend client sends.
 */
#include "app/services/accounts/auth_service.h"

#include <QByteArray>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include "app/platform/env_loader.h"
#include "app/platform/oidc/oidc_client.h"
#include "app/platform/secure_store.h"
#include "app/services/network/backend_http_client.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;

namespace {

// Holds the compact JSON of all three tokens; the four keys below are the flat copy that
// checkExistingSession() falls back to.
const QString kCredentialsKey = QStringLiteral("auth_credentials");
const QString kAccessTokenKey = QStringLiteral("access_token");
const QString kUserSubKey = QStringLiteral("user_sub");
const QString kUserNameKey = QStringLiteral("user_name");
const QString kUserEmailKey = QStringLiteral("user_email");

// The service whose token the process-wide provider hands out; set by provideBackendIdentity() and
// cleared only by the destructor of that same service.
AuthService* g_backendIdentity = nullptr;

// Used only in log text: an absent value shows as the word null.
QString orNull(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("null");
}

// Absent and JSON null both mean "not given"; any other type than text is an error.
std::optional<QString> optionalText(const QJsonObject& object, const QString& key, const QString& what) {
    // An empty string is returned as a value, not as none. A number under "email" with what set to
    // "userinfo member" throws with the text: userinfo member "email" is not a string.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) throw AuthError(QStringLiteral("%1 \"%2\" is not a string").arg(what, key));
    return value.toString();
}

// The first present of "name", "preferred_username", "given_name".
std::optional<QString> displayName(const QJsonObject& object, const QString& what) {
    // Keys are tried in order and an empty string counts as present. A non-text value under an
    // earlier key throws rather than falling through to the next key.
    for (const char* key : {"name", "preferred_username", "given_name"}) {
        const QString name = QString::fromLatin1(key);
        if (const auto value = optionalText(object, name, what)) return value;
    }
    return std::nullopt;
}

QJsonValue textOrNull(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// All three keys are always written, as JSON null when absent, so parseCredentials() reads an
// absent token back as none.
QByteArray credentialsJson(const std::optional<QString>& access, const std::optional<QString>& refresh,
                           const std::optional<QString>& id) {
    QJsonObject object;
    object.insert(QStringLiteral("access_token"), textOrNull(access));
    object.insert(QStringLiteral("refresh_token"), textOrNull(refresh));
    object.insert(QStringLiteral("id_token"), textOrNull(id));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct StoredCredentials {
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
};

// Throws AuthError on text that is not JSON or not an object; a missing key yields none for that
// token.
StoredCredentials parseCredentials(const QString& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw AuthError(QStringLiteral("stored credentials are not JSON: %1").arg(error.errorString()));
    if (!document.isObject()) throw AuthError(QStringLiteral("stored credentials are not a JSON object"));
    const QJsonObject object = document.object();
    const QString what = QStringLiteral("stored credential");
    return {optionalText(object, QStringLiteral("access_token"), what),
            optionalText(object, QStringLiteral("refresh_token"), what),
            optionalText(object, QStringLiteral("id_token"), what)};
}

QList<QPair<QByteArray, QByteArray>> bearerHeader(const QString& token) {
    // An empty token still produces the header, with nothing after "Bearer ".
    return {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}};
}

QList<QPair<QString, QString>> userForm(const UserProfile& profile) {
    // The backend receives `sub` as authentikId; an absent email or name is sent as an empty
    // field.
    return {{QStringLiteral("authentikId"), profile.sub},
            {QStringLiteral("email"), profile.email.value_or(QString())},
            {QStringLiteral("name"), profile.name.value_or(QString())}};
}

// A profile from userinfo: missing members keep what is known already.
UserProfile profileFromUserInfo(const QJsonObject& info, const std::optional<UserProfile>& current) {
    const QString what = QStringLiteral("userinfo member");
    UserProfile profile;
    // Without a sub in userinfo, the current sub is kept, or an empty one when there is no current
    // user.
    profile.sub =
        optionalText(info, QStringLiteral("sub"), what).value_or(current ? current->sub : QString());
    const auto email = optionalText(info, QStringLiteral("email"), what);
    // A value from userinfo wins; otherwise the known email stays. Name follows the same rule
    // below.
    profile.email = email ? email : (current ? current->email : std::nullopt);
    const auto name = displayName(info, what);
    profile.name = name ? name : (current ? current->name : std::nullopt);
    return profile;
}

}  // namespace

AuthService& AuthService::instance() {
    // Created once on first use and never deleted, so its destructor does not run; it registers
    // itself as the backend identity exactly once.
    static AuthService* service = [] {
        auto* created = new AuthService();
        created->provideBackendIdentity();
        return created;
    }();
    return *service;
}

// An empty setup: every dependency takes its process-wide default.
AuthService::AuthService() : AuthService(AuthServiceSetup()) {}

// The store and OIDC overrides are borrowed pointers that must outlive the service; the HTTP
// client is owned.
AuthService::AuthService(AuthServiceSetup setup)
    : _storeOverride(setup.store),
      _oidcOverride(setup.oidcClient),
      _httpClient(setup.httpClient ? std::move(setup.httpClient) : buildBoundedHttpClient()),
      _backendBaseUrl(std::move(setup.backendBaseUrl)) {
    // The user sync goes to the backend: it carries the identity like every backend call.
    _httpClient->setAuthorizationProvider([this] { return backendAccessToken(); });
}

AuthService::~AuthService() {
    // Only the registered service unhooks the global provider, so destroying another instance (a
    // test's, say) leaves instance() in place.
    if (g_backendIdentity == this) {
        g_backendIdentity = nullptr;
        BoundedHttpClient::setBackendAuthorizationProvider({});
    }
}

std::optional<QString> AuthService::backendAccessToken() const {
    // No token while nobody is signed in or the token is empty. During login() `_user` comes from
    // the id token claims first, so the token is available before userinfo answers.
    if (!_user || !_accessToken || _accessToken->isEmpty()) return std::nullopt;
    return _accessToken;
}

void AuthService::provideBackendIdentity() {
    g_backendIdentity = this;
    // The lambda reads the global on each call, so it follows whichever service registered last
    // and returns none once that service is destroyed.
    BoundedHttpClient::setBackendAuthorizationProvider(
        [] { return g_backendIdentity ? g_backendIdentity->backendAccessToken() : std::nullopt; });
}

QStringList AuthService::sessionKeys() {
    // The profile keys are left out because checkExistingSession() reads them only after finding
    // an access token.
    return {kCredentialsKey, kAccessTokenKey};
}

QStringList AuthService::scopes() {
    // offline_access is the scope under which the provider issues a refresh token.
    return {QStringLiteral("openid"), QStringLiteral("profile"), QStringLiteral("email"),
            QStringLiteral("offline_access")};
}

// --- configuration (read on every use) ---

QString AuthService::_authentikUrl() const {
    // Trailing slashes are removed so the paths appended later, which start with a slash, do not
    // double it; a value ending in two slashes loses both.
    QString url = EnvConfig::get(QStringLiteral("AUTHENTIK_URL"));
    while (url.endsWith('/')) url.chop(1);
    return url;
}
QString AuthService::_slug() const {
    return EnvConfig::get(QStringLiteral("AUTHENTIK_SLUG"));
}
QString AuthService::_clientId() const {
    return EnvConfig::get(QStringLiteral("AUTHENTIK_CLIENT_ID"));
}
QString AuthService::_redirectScheme() const {
    return EnvConfig::get(QStringLiteral("AUTH_REDIRECT_SCHEME"));
}
QString AuthService::_userInfoUrl() const {
    const QString configured = EnvConfig::value(QStringLiteral("AUTHENTIK_USERINFO_URL")).value_or(QString());
    // A configured URL is used trimmed; a blank or unset one falls back to the path under the
    // provider base.
    if (!configured.trimmed().isEmpty()) return configured.trimmed();
    return _authentikUrl() + QStringLiteral("/application/o/userinfo/");
}
QUrl AuthService::_redirectUrl() const {
    return QUrl(_redirectScheme() + QStringLiteral("://callback"));
}
OidcServiceConfiguration AuthService::_serviceConfig() const {
    const QString base = _authentikUrl();
    // Authorize and token endpoints are shared paths; only the end-session path contains the
    // application slug.
    return {QUrl(base + QStringLiteral("/application/o/authorize/")),
            QUrl(base + QStringLiteral("/application/o/token/")),
            QUrl(base + QStringLiteral("/application/o/") + _slug() + QStringLiteral("/end-session/"))};
}
QUrl AuthService::_backendUrl(const QString& path) const {
    // The override is joined to the path as plain text, with no slash handling.
    return _backendBaseUrl ? QUrl(*_backendBaseUrl + path) : backendUrl(path);
}

SecureStore& AuthService::_store() const {
    return _storeOverride ? *_storeOverride : SecureStore::shared();
}
OidcClient& AuthService::_oidc() const {
    return _oidcOverride ? *_oidcOverride : OidcClient::instance();
}

// --- sign-in ---

QCoro::Task<bool> AuthService::login() {
    // Errors are only recorded in the handler and reported after it, the pattern each coroutine
    // here follows, since a co_await may not appear inside a catch handler.
    std::optional<QString> failure;
    try {
        qInfo().noquote() << u"🔐 Authentik authorize: %1/application/o/authorize/"_s.arg(_authentikUrl());
        qInfo().noquote() << u"🔐 Redirect URI: %1://callback"_s.arg(_redirectScheme());

        const QString clientId = _clientId();
        const QUrl redirectUrl = _redirectUrl();
        const OidcServiceConfiguration configuration = _serviceConfig();
        const QStringList requested = scopes();
        const OidcTokens tokens =
            co_await _oidc().authorizeAndExchangeCode(clientId, redirectUrl, configuration, requested);

        // All three tokens are replaced, including by none when the provider omits one.
        _accessToken = tokens.accessToken;
        _refreshToken = tokens.refreshToken;
        _idToken = tokens.idToken;
        // The claims give a first `_user`, which makes backendAccessToken() available and which
        // userinfo then completes.
        if (_idToken) _extractClaims(*_idToken);

        // Does not throw: its failures are logged, and it may refresh the tokens once on a 401.
        co_await _fetchUserInfo();

        // A signed-in user needs a non-empty sub; a profile without one counts as a failed
        // sign-in.
        if (_user && !_user->sub.isEmpty()) {
            qInfo().noquote() << u"✅ Login success — sub: %1, name: %2, email: %3"_s.arg(
                _user->sub, _user->name.value_or(QString()), _user->email.value_or(QString()));
            // Tokens are saved before the backend sync. If the sync throws, the catch below clears
            // the in-memory state and returns false, while what was written here stays in the
            // store.
            co_await _saveTokens();
            const UserProfile profile = *_user;
            co_await _syncUserWithBackend(profile);
            co_return true;
        }
        qWarning().noquote() << u"❌ Login did not produce a usable sub"_s;
        _clearState();
        co_return false;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    qWarning().noquote() << u"❌ Login error: %1"_s.arg(*failure);
    _clearState();
    co_return false;
}

QCoro::Task<bool> AuthService::checkExistingSession() {
    std::optional<QString> failure;
    try {
        // A store read error, and a corrupt blob in parseCredentials(), end in the catch below, so
        // the flat keys are not tried then.
        const std::optional<QString> credentials = co_await _store().read(kCredentialsKey);
        if (credentials) {
            const StoredCredentials stored = parseCredentials(*credentials);
            _accessToken = stored.accessToken;
            _refreshToken = stored.refreshToken;
            _idToken = stored.idToken;
            if (_idToken) _extractClaims(*_idToken);
            // Userinfo is asked only with an access token; `_user` may come from the claims, from
            // userinfo or both.
            if (_accessToken) co_await _fetchUserInfo();
            if (_user) co_return true;
        }

        // Each read is a round trip to the keychain, on the way to the first
        // screen: the profile is read only for a token that is there.
        const std::optional<QString> accessToken = co_await _store().read(kAccessTokenKey);
        std::optional<QString> sub;
        if (accessToken) sub = co_await _store().read(kUserSubKey);
        // Both values are required; an empty stored string still counts as present, because
        // _saveTokens() writes empty strings for absent values.
        if (accessToken && sub) {
            const std::optional<QString> name = co_await _store().read(kUserNameKey);
            const std::optional<QString> email = co_await _store().read(kUserEmailKey);
            _accessToken = accessToken;
            UserProfile profile;
            profile.sub = *sub;
            profile.name = name;
            profile.email = email;
            // `_refreshToken` and `_idToken` keep whatever the blob branch set, or none.
            _user = profile;
            co_return true;
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // A session that simply is not there clears the state without a log line; only thrown errors
    // are logged.
    if (failure) qWarning().noquote() << u"❌ Error checking session: %1"_s.arg(*failure);
    _clearState();
    co_return false;
}

void AuthService::cancelLogin() {
    _oidc().cancelAuthorization();
}

QCoro::Task<> AuthService::logout() {
    // The stored keys go first: if one cannot be deleted the session would
    // come back at the next start, so the user stays signed in and is told
    // (the store's failure reaches the caller).
    co_await _store().remove(kCredentialsKey);
    co_await _store().remove(kAccessTokenKey);
    co_await _store().remove(kUserSubKey);
    co_await _store().remove(kUserNameKey);
    co_await _store().remove(kUserEmailKey);

    // The provider session is ended only when an id token can serve as the hint; its errors are
    // logged and do not reach the caller.
    if (_idToken) {
        std::optional<QString> failure;
        try {
            const QString hint = *_idToken;
            const QUrl redirectUrl = _redirectUrl();
            const OidcServiceConfiguration configuration = _serviceConfig();
            co_await _oidc().endSession(hint, redirectUrl, configuration);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        if (failure) qWarning().noquote() << u"❌ Logout error: %1"_s.arg(*failure);
    }
    _clearState();
}

// --- userinfo and refresh ---

QCoro::Task<> AuthService::_fetchUserInfo() {
    // Without an access token there is nothing to ask, and `_user` stays as it is.
    if (!_accessToken) co_return;

    // Limits the loop to one refresh, so userinfo is requested at most twice.
    bool refreshed = false;
    std::optional<QString> failure;
    try {
        while (true) {
            // The URL is read from configuration again on each pass.
            const QUrl url(_userInfoUrl());
            // The request carries the access token: never in the clear to another machine.
            OidcClient::requireSecureEndpoint(url, u"userinfo endpoint"_s);
            const auto headers = bearerHeader(_accessToken.value_or(QString()));
            const HttpResponse response = co_await _httpClient->getWithHeaders(url, headers);

            if (response.status == 200) {
                QJsonParseError error;
                const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
                if (error.error != QJsonParseError::NoError)
                    throw AuthError(u"userinfo is not JSON: %1"_s.arg(error.errorString()));
                if (!document.isObject()) throw AuthError(u"userinfo is not a JSON object"_s);
                // Members the reply lacks keep their values from the current `_user`.
                const UserProfile profile = profileFromUserInfo(document.object(), _user);
                _user = profile;
                qInfo().noquote() << u"[Auth] userinfo -> sub=%1 email=%2 name=%3"_s.arg(
                    profile.sub, orNull(profile.email), orNull(profile.name));
                co_return;
            }
            // Only a first 401 triggers a refresh; any other status, or a second 401, is logged
            // and the profile is left as it was.
            if (response.status == 401 && !refreshed) {
                qWarning().noquote() << u"⚠️ Userinfo 401 — access token expired, refreshing"_s;
                const bool ok = co_await _refreshTokensIfPossible();
                refreshed = true;
                if (!ok) {
                    qWarning().noquote() << u"⚠️ Userinfo: refresh failed, giving up"_s;
                    co_return;
                }
                // Repeats the request with the rotated access token.
                continue;
            }
            qWarning().noquote() << u"⚠️ Userinfo failed: %1 %2"_s.arg(response.status)
                                        .arg(QString::fromUtf8(response.body));
            co_return;
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // Errors from the endpoint check, the HTTP call or the JSON end here and are never passed on.
    qWarning().noquote() << u"⚠️ Userinfo error: %1"_s.arg(*failure);
}

QCoro::Task<bool> AuthService::_refreshTokensIfPossible() {
    // A missing or empty refresh token fails without calling the provider.
    if (!_refreshToken || _refreshToken->isEmpty()) {
        qWarning().noquote() << u"[Auth] refresh: no refresh_token stored"_s;
        co_return false;
    }

    // On failure the previous tokens and profile stay in memory as they were.
    const std::optional<QString> previousAccess = _accessToken;
    const std::optional<QString> previousRefresh = _refreshToken;
    const std::optional<QString> previousId = _idToken;
    const std::optional<UserProfile> previousUser = _user;
    std::optional<QString> failure;
    try {
        const QString clientId = _clientId();
        const OidcServiceConfiguration configuration = _serviceConfig();
        const QStringList requested = scopes();
        const QString refreshToken = *_refreshToken;
        const OidcTokens tokens =
            co_await _oidc().refreshTokens(clientId, configuration, requested, refreshToken);
        // Nothing has been assigned yet, so returning here leaves the state unchanged.
        if (!tokens.accessToken) {
            qWarning().noquote() << u"[Auth] refresh: token endpoint returned no access_token"_s;
            co_return false;
        }
        _accessToken = tokens.accessToken;
        // The refresh and id tokens are replaced only by non-empty new ones; a reply without them
        // keeps the current ones.
        if (tokens.refreshToken && !tokens.refreshToken->isEmpty()) _refreshToken = tokens.refreshToken;
        if (tokens.idToken && !tokens.idToken->isEmpty()) {
            _idToken = tokens.idToken;
            // Replaces `_user` wholly from the new claims, so members that came only from userinfo
            // are dropped.
            _extractClaims(*_idToken);
        }
        // A store error here goes to the catch, which puts back the previous in-memory values;
        // keys already written stay written.
        co_await _saveTokens();
        qInfo().noquote() << u"[Auth] refresh: success — access token rotated"_s;
        co_return true;
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    // Restores the snapshot taken before the provider call.
    _accessToken = previousAccess;
    _refreshToken = previousRefresh;
    _idToken = previousId;
    _user = previousUser;
    qWarning().noquote() << u"[Auth] refresh: failed — %1"_s.arg(*failure);
    co_return false;
}

QCoro::Task<> AuthService::_saveTokens() {
    // Absent values are written as empty strings in the flat keys, but as JSON null inside the
    // blob.
    const QString credentials = QString::fromUtf8(credentialsJson(_accessToken, _refreshToken, _idToken));
    const QString access = _accessToken.value_or(QString());
    const QString sub = _user ? _user->sub : QString();
    const QString name = _user ? _user->name.value_or(QString()) : QString();
    const QString email = _user ? _user->email.value_or(QString()) : QString();
    // Keys are written one after another; a failing write stops the rest and leaves the earlier
    // ones in place.
    co_await _store().write(kCredentialsKey, credentials);
    co_await _store().write(kAccessTokenKey, access);
    co_await _store().write(kUserSubKey, sub);
    co_await _store().write(kUserNameKey, name);
    co_await _store().write(kUserEmailKey, email);
}

// --- id token ---

void AuthService::_extractClaims(const QString& idToken) {
    // An unreadable token leaves `_user` as it was. A claim of the wrong type throws AuthError to
    // the caller.
    const std::optional<QJsonObject> claims = _decodeIdToken(idToken);
    if (!claims) return;
    const QString what = QStringLiteral("id_token claim");
    UserProfile profile;
    // A token without sub gives an empty sub, which login() rejects unless userinfo supplies one.
    profile.sub = optionalText(*claims, QStringLiteral("sub"), what).value_or(QString());
    profile.email = optionalText(*claims, QStringLiteral("email"), what);
    profile.name = displayName(*claims, what);
    // The whole profile is replaced, not merged.
    _user = profile;
    qInfo().noquote() << QStringLiteral("[Auth] Claims extracted: sub=%1, email=%2, name=%3")
                             .arg(profile.sub, orNull(profile.email), orNull(profile.name));
}

std::optional<QJsonObject> AuthService::_decodeIdToken(const QString& idToken) {
    // The messages name what is wrong, never the token itself.
    QString failure;
    const QStringList parts = idToken.split('.');
    // A token that does not have three parts returns none without a log line.
    if (parts.size() != 3) return std::nullopt;

    QByteArray payload = parts[1].toLatin1();
    // Base64 text cannot leave a remainder of one: a 5-character payload is rejected, while a
    // 6-character one is padded with two '=' to 8.
    if (payload.size() % 4 == 1) {
        failure = QStringLiteral("payload has an impossible base64url length");
    } else {
        while (payload.size() % 4 != 0) payload.append('=');
        // The decoding stops at the first invalid character instead of skipping it.
        const auto decoded = QByteArray::fromBase64Encoding(
            payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            failure = QStringLiteral("payload is not base64url");
        } else {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
            if (error.error != QJsonParseError::NoError)
                failure = QStringLiteral("payload is not JSON: %1").arg(error.errorString());
            else if (!document.isObject())
                failure = QStringLiteral("payload is not a JSON object");
            else
                return document.object();
        }
    }
    // Reached only after one of the branches above has set a failure text.
    qWarning().noquote() << QStringLiteral("❌ Failed to decode id_token: %1").arg(failure);
    return std::nullopt;
}

QJsonObject AuthService::_tryDecodeJson(const QByteArray& text) {
    // Parse errors are ignored; text that is not an object, such as an array, gives an empty
    // object.
    const QJsonDocument document = QJsonDocument::fromJson(text);
    return document.isObject() ? document.object() : QJsonObject();
}

// --- backend ---

QCoro::Task<> AuthService::_syncUserWithBackend(UserProfile profile) {
    std::optional<QString> failure;
    try {
        const QUrl url = _backendUrl(u"/api/users"_s);
        qInfo().noquote() << u"📡 POST %1"_s.arg(url.toString());
        const auto fields = userForm(profile);
        const HttpResponse response = co_await _httpClient->postForm(url, fields);
        // A 2xx reply can still carry an error envelope, which envelopeError() turns into a
        // message.
        if (response.status >= 200 && response.status <= 299) {
            const QJsonObject reply = _tryDecodeJson(response.body);
            if (const auto message = envelopeError(reply, u"Backend sync returned an error."_s))
                throw AuthError(*message);
            qInfo().noquote() << u"✅ Backend sync successful (%1)"_s.arg(response.status);
            co_return;
        }
        qWarning().noquote() << u"⚠️ Backend sync failed: %1"_s.arg(response.status);
        qWarning().noquote() << u"   Response: %1"_s.arg(QString::fromUtf8(response.body));
        // Thrown inside the try so the handler below logs it together with the other errors.
        throw AuthError(u"Backend sync failed with status %1"_s.arg(response.status));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    qWarning().noquote() << u"❌ Backend sync error: %1"_s.arg(*failure);
    // Re-thrown as AuthError after logging, so login() receives every sync failure as an
    // exception.
    throw AuthError(*failure);
}

void AuthService::_clearState() {
    // Only memory is cleared; the stored keys are removed by logout() alone.
    _accessToken.reset();
    _refreshToken.reset();
    _idToken.reset();
    _user.reset();
}
