/*
 * Implements the OpenID Connect client's three flows: sign-in by authorization code with PKCE,
 * token refresh and end of session. authorizeAndExchangeCode checks the endpoints, registers a
 * PendingAuthorization holding a random state, opens the browser and waits on the pending object's
 * finished signal. onRedirect, fed by the RedirectReceiver, sorts each incoming URL into a
 * sign-out answer, the answer of an ended sign-in, or the pending one, which it completes. Once
 * resumed, the sign-in checks the redirect and posts the code through postTokenRequest, which
 * turns the JSON reply into OidcTokens. m_pending, m_logoutStates and m_endedStates are the state
 * these paths share; every failure surfaces as OidcError.
 */
#include "app/platform/oidc/oidc_client.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDebug>
#include <QDesktopServices>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <chrono>
#include <memory>

#include "app/platform/oidc/redirect_receiver.h"
#include "app/utils/one_shot_upload.h"

using namespace Qt::StringLiterals;

namespace oidc_detail {
// Only the first call emits finished, so a cancel, a replacement, the destructor and a redirect
// can all call it without waking the waiting sign-in twice.
void PendingAuthorization::finish() {
    if (done) return;
    done = true;
    emit finished();
}
}  // namespace oidc_detail

namespace {

// When a set reaches its cap it is cleared as a whole rather than trimmed: with 8 states
// remembered, the ninth insert leaves only that one.
constexpr int kMaxRememberedLogouts = 8;
constexpr int kMaxRememberedEndedSignIns = 8;

// Bytes come from the system generator and are encoded as base64url without padding: 32 bytes give
// 43 characters, 24 give 32 and 16 give 22.
QString randomUrlSafe(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i) raw[i] = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Builds an application/x-www-form-urlencoded body with percent-encoding, so a space becomes %20
// rather than "+": {"scope", "openid email"} gives scope=openid%20email.
QByteArray formBody(const QList<QPair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// The endpoint as it may appear in a message: no query, no user info.
QString printable(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

QString normalisedPath(const QString& path) {
    return path == "/"_L1 ? QString() : path;
}

bool sameRedirectTarget(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           normalisedPath(a.path()) == normalisedPath(b.path());
}

// Any query already on the endpoint is kept, because the QUrlQuery starts from it. client_id,
// redirect_uri and scope are percent-encoded here; state and challenge are base64url and need no
// encoding.
QUrl authorizationUrl(const OidcServiceConfiguration& configuration, const QString& clientId,
                      const QUrl& redirectUrl, const QStringList& scopes, const QString& state,
                      const QString& challenge) {
    QUrl url = configuration.authorizationEndpoint;
    QUrlQuery query(url);
    query.addQueryItem(u"response_type"_s, u"code"_s);
    query.addQueryItem(u"client_id"_s, QString::fromLatin1(QUrl::toPercentEncoding(clientId)));
    query.addQueryItem(
        u"redirect_uri"_s,
        QString::fromLatin1(QUrl::toPercentEncoding(redirectUrl.toString(QUrl::FullyEncoded))));
    query.addQueryItem(u"scope"_s, QString::fromLatin1(QUrl::toPercentEncoding(scopes.join(u' '))));
    query.addQueryItem(u"state"_s, state);
    query.addQueryItem(u"code_challenge"_s, challenge);
    query.addQueryItem(u"code_challenge_method"_s, u"S256"_s);
    // StrictMode takes the string as already encoded, so the values encoded above are not encoded
    // a second time.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// Built the same way as the authorization URL: the hint and the redirect address are encoded by
// hand and the query is set in StrictMode.
QUrl endSessionUrl(const OidcServiceConfiguration& configuration, const QString& idTokenHint,
                   const QUrl& postLogoutRedirectUrl, const QString& state) {
    QUrl url = configuration.endSessionEndpoint;
    QUrlQuery query(url);
    query.addQueryItem(u"id_token_hint"_s, QString::fromLatin1(QUrl::toPercentEncoding(idTokenHint)));
    query.addQueryItem(
        u"post_logout_redirect_uri"_s,
        QString::fromLatin1(QUrl::toPercentEncoding(postLogoutRedirectUrl.toString(QUrl::FullyEncoded))));
    query.addQueryItem(u"state"_s, state);
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// The redirect's query parameters, decoded the way the provider encoded them
// (form style, "+" for a space). A repeated parameter makes the answer unusable.
QHash<QString, QString> redirectParameters(const QUrl& redirect) {
    QHash<QString, QString> parameters;
    const QString query = redirect.query(QUrl::FullyEncoded);
    // SkipEmptyParts drops the empty pieces that "&&" or a trailing "&" would leave.
    for (const QString& pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        // "+" is turned into a space before percent-decoding, so a plus the provider sent as %2B
        // survives as a plus.
        auto decode = [](QString text) {
            return QUrl::fromPercentEncoding(text.replace(u'+', u' ').toLatin1());
        };
        // A piece without "=" counts as a name with an empty value, so "code&code=x" is still
        // caught as a repeat.
        const QString name = decode(pair.left(equals < 0 ? pair.size() : equals));
        const QString value = equals < 0 ? QString() : decode(pair.mid(equals + 1));
        if (parameters.contains(name))
            throw OidcError(u"The sign-in answer repeats its %1 parameter"_s.arg(name));
        parameters.insert(name, value);
    }
    return parameters;
}

// The authorization code from a redirect, after checking that it answers our
// request. Throws OidcError for a foreign state or a refusal.
QString codeFromRedirect(const QUrl& redirect, const QString& expectedState) {
    const QHash<QString, QString> parameters = redirectParameters(redirect);
    // The state is checked first: a refusal with a foreign state is not ours to trust either.
    if (!parameters.contains(u"state"_s) || parameters.value(u"state"_s) != expectedState)
        throw OidcError(u"The sign-in answer does not belong to this sign-in (state mismatch)"_s);
    if (parameters.contains(u"error"_s)) {
        QString message = u"The identity provider refused the sign-in: "_s + parameters.value(u"error"_s);
        const QString description = parameters.value(u"error_description"_s);
        if (!description.isEmpty()) message += u" ("_s + description + u")"_s;
        throw OidcError(message);
    }
    // A missing code and an empty one are refused alike.
    const QString code = parameters.value(u"code"_s);
    if (code.isEmpty()) throw OidcError(u"The sign-in answer carries no authorization code"_s);
    return code;
}

// A missing member or a JSON null gives nullopt, while a non-string throws; an empty string counts
// as present.
std::optional<QString> tokenMember(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) throw OidcError(u"The token response has a malformed "_s + name);
    return value.toString();
}

// The status is checked before the parse result, so a failed request need not have a JSON body; a
// body that is not an object just leaves the message without its error fields. Example: 400 with
// {"error":"invalid_grant"} gives "Code exchange failed with status 400: invalid_grant".
OidcTokens parseTokenResponse(int status, const QByteArray& body, const QString& what) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject object = document.object();
    if (status != 200) {
        // Only the error fields are quoted: the body of a failed request holds no token.
        QString message = u"%1 failed with status %2"_s.arg(what).arg(status);
        const QString error = object.value(u"error"_s).toString();
        if (!error.isEmpty()) message += u": "_s + error;
        const QString description = object.value(u"error_description"_s).toString();
        if (!description.isEmpty()) message += u" ("_s + description + u")"_s;
        throw OidcError(message);
    }
    // A 200 reply whose object has no token members is not an error: it yields OidcTokens with all
    // three absent.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw OidcError(what + u" returned a body that is not a JSON object"_s);
    OidcTokens tokens;
    tokens.accessToken = tokenMember(object, u"access_token"_s);
    tokens.refreshToken = tokenMember(object, u"refresh_token"_s);
    tokens.idToken = tokenMember(object, u"id_token"_s);
    return tokens;
}

}  // namespace

OidcClient::OidcClient(QObject* parent)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_opener([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setRedirectReceiver(&RedirectReceiver::instance());
}

// A sign-in still waiting is ended with "Sign-in was abandoned" instead of running until its time
// limit.
OidcClient::~OidcClient() {
    if (m_pending) {
        m_pending->failure = u"Sign-in was abandoned"_s;
        m_pending->finish();
    }
}

OidcClient& OidcClient::instance() {
    static OidcClient client;
    return client;
}

void OidcClient::setUrlOpener(UrlOpener opener) {
    m_opener = std::move(opener);
}

// The earlier connection is dropped first, so switching receivers never delivers one redirect from
// two of them; a null receiver leaves none connected.
void OidcClient::setRedirectReceiver(RedirectReceiver* receiver) {
    disconnect(m_receiverConnection);
    m_receiver = receiver;
    if (receiver)
        m_receiverConnection =
            connect(receiver, &RedirectReceiver::redirectReceived, this, &OidcClient::onRedirect);
}

void OidcClient::setSslConfiguration(const QSslConfiguration& configuration) {
    m_ssl = configuration;
}
void OidcClient::setAuthorizationTimeout(int milliseconds) {
    m_authorizationTimeoutMs = milliseconds;
}
void OidcClient::setRequestTimeout(int milliseconds) {
    m_requestTimeoutMs = milliseconds;
}

void OidcClient::requireSecureEndpoint(const QUrl& url, const QString& what) {
    if (!url.isValid() || url.host().isEmpty())
        throw OidcError(u"The %1 URL is not valid: %2"_s.arg(what, printable(url)));
    const QString scheme = url.scheme().toLower();
    if (scheme == "https"_L1) return;
    const QString host = url.host();
    const bool loopback =
        host.compare("localhost"_L1, Qt::CaseInsensitive) == 0 || QHostAddress(host).isLoopback();
    if (scheme == "http"_L1 && loopback) return;
    throw OidcError(
        u"Refusing the %1 %2: the identity provider must be reached over https"_s.arg(what, printable(url)));
}

QString OidcClient::makeCodeVerifier() {
    return randomUrlSafe(32);
}

// SHA-256 of the verifier's Latin-1 bytes, base64url without padding: the 32-byte digest always
// gives 43 characters.
QString OidcClient::codeChallengeS256(const QString& verifier) {
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The waiting sign-in resumes, throws this message and records its state as ended, so its late
// redirect is refused.
void OidcClient::cancelAuthorization() {
    if (!m_pending) return;
    m_pending->failure = u"Sign-in was cancelled"_s;
    m_pending->finish();
}

void OidcClient::rememberEnded(const QString& state) {
    if (m_endedStates.size() >= kMaxRememberedEndedSignIns) m_endedStates.clear();
    m_endedStates.insert(state);
}

// The order matters: a sign-out answer is consumed first, then the answer of an ended sign-in is
// refused before it can reach the running one. The state is not compared with the pending one
// here; a foreign state with the right scheme still completes the wait and is rejected later by
// codeFromRedirect.
void OidcClient::onRedirect(const QUrl& url) {
    const QString state = QUrlQuery(url).queryItemValue(u"state"_s, QUrl::FullyDecoded);
    if (!state.isEmpty() && m_logoutStates.remove(state)) {
        qDebug().noquote() << "🔐 OIDC: the identity provider finished the sign-out";
        return;
    }
    // The browser finished a sign-in the user already gave up: it must not
    // end (or complete) the one that runs now.
    if (!state.isEmpty() && m_endedStates.remove(state)) {
        qWarning().noquote()
            << "🔐 OIDC: refusing the answer of a sign-in that was cancelled or replaced (state mismatch)";
        return;
    }
    if (!m_pending || m_pending->done) {
        qDebug().noquote() << "🔐 OIDC: ignoring a sign-in redirect that nothing is waiting for";
        return;
    }
    // A URL of another scheme is ignored without finishing, so the sign-in keeps waiting for its
    // own redirect.
    if (url.scheme().compare(m_pending->redirectScheme, Qt::CaseInsensitive) != 0) return;
    m_pending->redirect = url;
    m_pending->finish();
}

// Redirects are not followed, so a 3xx reply comes back with its status and parseTokenResponse
// reports it as a failure. When the transfer timeout expires the reply ends with
// OperationCanceledError, which postTokenRequest reports as a time-out.
QNetworkRequest OidcClient::tokenRequest(const QUrl& endpoint) const {
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_requestTimeoutMs);
    if (m_ssl) request.setSslConfiguration(*m_ssl);
    return request;
}

// The reply is released with deleteLater once the coroutine leaves, on every path including the
// throws. A status of 0 means no HTTP answer arrived at all.
QCoro::Task<OidcTokens> OidcClient::postTokenRequest(QUrl endpoint, QByteArray body, QString what) {
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        // A grant is redeemed once: a replayed code or rotated refresh token would fail sign-in.
        sendOnce(*m_manager, tokenRequest(endpoint), "POST", body),
        [](QNetworkReply* r) { r->deleteLater(); });
    co_await qCoro(reply.get()).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        if (reply->error() == QNetworkReply::OperationCanceledError) throw OidcError(what + u" timed out"_s);
        throw OidcError(what + u" failed: "_s + reply->errorString());
    }
    co_return parseTokenResponse(status, reply->readAll(), what);
}

QCoro::Task<OidcTokens> OidcClient::authorizeAndExchangeCode(QString clientId, QUrl redirectUrl,
                                                             OidcServiceConfiguration configuration,
                                                             QStringList scopes) {
    requireSecureEndpoint(configuration.authorizationEndpoint, u"authorization endpoint"_s);
    requireSecureEndpoint(configuration.tokenEndpoint, u"token endpoint"_s);
    if (redirectUrl.scheme().isEmpty()) throw OidcError(u"The redirect URL has no scheme"_s);

    // The sign-in it replaces resumes with this failure and remembers its state, so that answer
    // can no longer finish this one.
    if (m_pending) {
        m_pending->failure = u"Sign-in was replaced by a new one"_s;
        m_pending->finish();
    }
    // The pending object is released with deleteLater rather than deleted at once, which keeps it
    // alive through the event that is delivering its finished signal.
    std::unique_ptr<oidc_detail::PendingAuthorization, void (*)(QObject*)> pending(
        new oidc_detail::PendingAuthorization, [](QObject* o) { o->deleteLater(); });
    pending->state = randomUrlSafe(24);
    pending->redirectScheme = redirectUrl.scheme();
    // m_pending is a QPointer, so it reads as null once this object is gone.
    m_pending = pending.get();

    const QString verifier = makeCodeVerifier();
    const QUrl url = authorizationUrl(configuration, clientId, redirectUrl, scopes, pending->state,
                                      codeChallengeS256(verifier));
    qInfo().noquote() << "🔐 OIDC: opening the sign-in page in the browser";
    // On failure m_pending is cleared so isAuthorizing turns false; the unique_ptr then disposes
    // of the pending object.
    if (!m_opener(url)) {
        m_pending = nullptr;
        throw OidcError(u"Could not open the browser for sign-in"_s);
    }
    // The opener can deliver the redirect before it returns (a test opener may call the receiver
    // directly). The wait would then miss the already emitted signal, so it is skipped.
    if (!pending->done) {
        // On time-out the wait returns without finishing, so done stays false and the checks below
        // report the time limit.
        co_await qCoro(pending.get(), &oidc_detail::PendingAuthorization::finished,
                       std::chrono::milliseconds(m_authorizationTimeoutMs));
    }
    // A newer sign-in may have taken m_pending meanwhile; only a pointer to this one is cleared.
    if (m_pending == pending.get()) m_pending = nullptr;
    // A timed-out, cancelled or replaced sign-in is remembered so a redirect that arrives later is
    // refused, not taken for the sign-in that runs then.
    if (!pending->done || pending->failure) rememberEnded(pending->state);
    if (!pending->done) throw OidcError(u"Sign-in timed out waiting for the browser"_s);
    if (pending->failure) throw OidcError(*pending->failure);
    if (!pending->redirect) throw OidcError(u"Sign-in ended without an answer"_s);

    // The state is checked before the address, so a foreign answer is reported as a state
    // mismatch.
    const QString code = codeFromRedirect(*pending->redirect, pending->state);
    if (!sameRedirectTarget(*pending->redirect, redirectUrl))
        throw OidcError(u"The sign-in answer came to an unexpected address"_s);

    qInfo().noquote() << "🔐 OIDC: exchanging the authorization code";
    QList<QPair<QString, QString>> fields;
    fields.append({u"grant_type"_s, u"authorization_code"_s});
    fields.append({u"code"_s, code});
    // Sent in the same fully encoded form as in the authorization request, so the two strings
    // match.
    fields.append({u"redirect_uri"_s, redirectUrl.toString(QUrl::FullyEncoded)});
    fields.append({u"client_id"_s, clientId});
    fields.append({u"code_verifier"_s, verifier});
    co_return co_await postTokenRequest(configuration.tokenEndpoint, formBody(fields), u"Code exchange"_s);
}

QCoro::Task<OidcTokens> OidcClient::refreshTokens(QString clientId, OidcServiceConfiguration configuration,
                                                  QStringList scopes, QString refreshToken) {
    requireSecureEndpoint(configuration.tokenEndpoint, u"token endpoint"_s);
    QList<QPair<QString, QString>> fields;
    fields.append({u"grant_type"_s, u"refresh_token"_s});
    fields.append({u"refresh_token"_s, refreshToken});
    fields.append({u"client_id"_s, clientId});
    // The scope field is sent only when scopes were given.
    if (!scopes.isEmpty()) fields.append({u"scope"_s, scopes.join(u' ')});
    co_return co_await postTokenRequest(configuration.tokenEndpoint, formBody(fields), u"Token refresh"_s);
}

// Returns as soon as the browser is open; nothing waits for the provider. The state is remembered
// so onRedirect drops the later redirect, and it is forgotten again when the browser cannot be
// opened.
QCoro::Task<> OidcClient::endSession(QString idTokenHint, QUrl postLogoutRedirectUrl,
                                     OidcServiceConfiguration configuration) {
    requireSecureEndpoint(configuration.endSessionEndpoint, u"end-session endpoint"_s);
    const QString state = randomUrlSafe(16);
    if (m_logoutStates.size() >= kMaxRememberedLogouts) m_logoutStates.clear();
    m_logoutStates.insert(state);
    qInfo().noquote() << "🔐 OIDC: opening the sign-out page in the browser";
    if (!m_opener(endSessionUrl(configuration, idTokenHint, postLogoutRedirectUrl, state))) {
        m_logoutStates.remove(state);
        throw OidcError(u"Could not open the browser to sign out"_s);
    }
    co_return;
}
