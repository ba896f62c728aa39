// The sign-in client against a real OpenID provider (tests/peers/oidc-provider)
// with a scripted browser in place of the user's.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <memory>

#include "app/global/app_config.h"
#include "app/platform/oidc/oidc_client.h"
#include "app/platform/oidc/redirect_receiver.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/oidc-provider/oidc_provider_peer.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"

namespace {

const QStringList kScopes = {"openid", "profile", "email", "offline_access"};
const QUrl kRedirect("quillon://callback");
const QString kClientId = "quillon-desktop";

// Returns the JSON object held in the middle part of a token made of exactly three dot-separated
// parts, decoded as base64url. Any other shape gives an empty object, so a later value("sub")
// yields an empty string and the comparison fails instead of crashing. The signature is not
// checked here.
QJsonObject idTokenPayload(const QString& idToken) {
    const QStringList parts = idToken.split('.');
    if (parts.size() != 3) return {};
    // If the decoded bytes are not a JSON object, object() is empty as well, with the same effect
    // on the callers.
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
        .object();
}

}  // namespace

// Runs OidcClient through real browser flows against a provider peer started once for the whole
// run. Each test gets a fresh client and scripted browser in init, while the peer, the receiver
// and the provider's recorded events live across tests.
class TestOidcClient : public QObject {
    Q_OBJECT

private:
    // Shared by every test, so provider-side state such as event counts accumulates; checks
    // compare against a count read beforehand, never against an absolute number.
    std::unique_ptr<OidcProviderPeer> m_peer;
    // A plain member, so it outlives each client and browser; init hands the new client a pointer
    // to it, and cleanup destroys the client before the receiver could go away.
    RedirectReceiver m_receiver;
    std::unique_ptr<OidcClient> m_client;
    // Follows pages with the peer's TLS settings and emits landed with the URL it ends on; init
    // connects that signal to the receiver.
    std::unique_ptr<ScriptedBrowser> m_browser;
    // Every URL the client asked to open, in order; init clears it, so first() is always the first
    // URL of the current test.
    QList<QUrl> m_opened;

    // The peer's endpoints; tests copy this and swap out a single endpoint to point at an insecure
    // or dropping server.
    OidcServiceConfiguration configuration() const {
        return {m_peer->authorizationEndpoint(), m_peer->tokenEndpoint(), m_peer->endSessionEndpoint()};
    }

    // The client's browser is the scripted one; what it lands on goes to the receiver.
    void useScriptedBrowser() {
        // Returning true tells the client the browser opened. The URL is recorded and also
        // followed, so the redirect comes back through landed and deliver without the test's help.
        m_client->setUrlOpener([this](const QUrl& url) {
            m_opened << url;
            m_browser->open(url);
            return true;
        });
    }
    // The browser is never driven: the test answers the redirect itself.
    void useRecordingOpener() {
        // Only records the URL, so the sign-in stays pending until the test itself calls deliver
        // or opens the URL in the browser.
        m_client->setUrlOpener([this](const QUrl& url) {
            m_opened << url;
            return true;
        });
    }

    // Starts a complete authorization-code sign-in and blocks in testing::run until it yields
    // tokens or a failure text.
    testing::Outcome<OidcTokens> login() {
        return testing::run(
            m_client->authorizeAndExchangeCode(kClientId, kRedirect, configuration(), kScopes));
    }

private slots:
    void initTestCase() {
        m_peer = std::make_unique<OidcProviderPeer>();
        // Fails the whole suite with the peer's own error if it cannot start, since every test
        // needs it.
        QVERIFY2(m_peer->start(), qPrintable(m_peer->errorText()));
    }

    void init() {
        // Resets the scripted user to alice with no refusal, undoing setInteraction calls such as
        // the one in providerRefusalFailsTheSignIn.
        QVERIFY(m_peer->setInteraction("alice"));
        m_opened.clear();
        m_client = std::make_unique<OidcClient>();
        m_client->setRedirectReceiver(&m_receiver);
        m_client->setSslConfiguration(m_peer->sslConfiguration());
        // Gets the same SSL configuration as the client, so it accepts the peer's certificate too.
        m_browser = std::make_unique<ScriptedBrowser>(m_peer->sslConfiguration());
        connect(m_browser.get(), &ScriptedBrowser::landed, &m_receiver, &RedirectReceiver::deliver);
    }

    void cleanup() {
        // Destroying the browser drops its connection to the long-lived receiver, so each test
        // starts with exactly the one connection made in init.
        m_browser.reset();
        m_client.reset();
    }

    void pkceChallengeIsS256OfTheVerifier() {
        // The worked example of RFC 7636, appendix B.
        QCOMPARE(OidcClient::codeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                 QString("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // Two verifiers made back to back must differ, and each is 43 characters from the unpadded
        // base64url alphabet.
        const QString a = OidcClient::makeCodeVerifier(), b = OidcClient::makeCodeVerifier();
        QCOMPARE(a.size(), 43);
        QVERIFY(a != b);
        QVERIFY(QRegularExpression("^[A-Za-z0-9_-]+$").match(a).hasMatch());
    }

    void fullSignInRefreshAndSignOut() {
        useScriptedBrowser();
        MessageCapture capture;

        const auto signedIn = login();
        QVERIFY2(signedIn.value, qPrintable(signedIn.failureText));
        // A copy, because the refresh token and the id token are still needed after the refresh
        // and for sign-out.
        const OidcTokens tokens = *signedIn.value;
        QVERIFY(tokens.accessToken && tokens.refreshToken && tokens.idToken);
        // sub identifies the scripted user alice at the peer; aud must equal the client id.
        QCOMPARE(idTokenPayload(*tokens.idToken).value("sub").toString(), QString("user-alice-1"));
        QCOMPARE(idTokenPayload(*tokens.idToken).value("aud").toString(), kClientId);

        // The authorization request as sent: PKCE S256, a state, the redirect and scopes.
        QCOMPARE(m_opened.size(), 1);
        // The authorization URL the client built, parsed so each parameter can be checked.
        const QUrlQuery sent(m_opened.first());
        QCOMPARE(sent.queryItemValue("code_challenge_method"), QString("S256"));
        QCOMPARE(sent.queryItemValue("code_challenge").size(), 43);
        // Only a minimum length is asserted, since the state is random.
        QVERIFY(sent.queryItemValue("state").size() >= 22);
        // FullyDecoded because the redirect's colon and slashes travel percent-encoded in the
        // query.
        QCOMPARE(sent.queryItemValue("redirect_uri", QUrl::FullyDecoded), QString("quillon://callback"));
        QCOMPARE(sent.queryItemValue("scope", QUrl::FullyDecoded), kScopes.join(' '));
        // The client is expected to send none of these three parameters.
        QVERIFY(!sent.hasQueryItem("nonce") && !sent.hasQueryItem("prompt") &&
                !sent.hasQueryItem("login_hint"));

        // The peer's userinfo endpoint accepts the access token and returns alice's email, which
        // shows the token is live.
        auto me = m_peer->get(m_peer->userInfoEndpoint(), tokens.accessToken->toUtf8());
        QCOMPARE(me.status, 200);
        QCOMPARE(QJsonDocument::fromJson(me.body).object().value("email").toString(),
                 QString("alice@example.test"));

        // Refreshing with the stored refresh token must yield a new access token, different from
        // the first, that the peer still accepts.
        const auto refreshed =
            testing::run(m_client->refreshTokens(kClientId, configuration(), kScopes, *tokens.refreshToken));
        QVERIFY2(refreshed.value, qPrintable(refreshed.failureText));
        QVERIFY(refreshed.value->accessToken && *refreshed.value->accessToken != *tokens.accessToken);
        me = m_peer->get(m_peer->userInfoEndpoint(), refreshed.value->accessToken->toUtf8());
        QCOMPARE(me.status, 200);

        // No token or code ever reaches a printed line.
        QStringList secrets = {*tokens.accessToken, *tokens.refreshToken, *tokens.idToken,
                               *refreshed.value->accessToken};
        // MessageCapture has gathered every message since capture was built; none of them may
        // contain any of the four token strings.
        for (const QString& message : std::as_const(MessageCapture::messages))
            for (const QString& secret : secrets) QVERIFY2(!message.contains(secret), qPrintable(message));

        // Sign-out: the end-session page gets the hint and the way back, and the
        // provider ends the session once the browser has been there.
        const int endedBefore = m_peer->events().count("end_session.success");
        // Created before endSession so the browser's landing on the post-logout redirect is
        // counted.
        QSignalSpy landed(m_browser.get(), &ScriptedBrowser::landed);
        const auto signedOut =
            testing::run(m_client->endSession(*tokens.idToken, kRedirect, configuration()));
        QVERIFY2(signedOut.value, qPrintable(signedOut.failureText));
        // The second opened URL must be the end-session page, after the authorization URL.
        QCOMPARE(m_opened.size(), 2);
        const QUrlQuery hint(m_opened.last());
        QCOMPARE(m_opened.last().path(), QString("/application/o/quillon/end-session/"));
        QCOMPARE(hint.queryItemValue("id_token_hint"), *tokens.idToken);
        QCOMPARE(hint.queryItemValue("post_logout_redirect_uri", QUrl::FullyDecoded),
                 QString("quillon://callback"));
        // QTRY waits while the event loop runs, because the browser lands asynchronously after
        // endSession has already returned.
        QTRY_COMPARE(landed.count(), 1);
        QCOMPARE(landed.first().first().toUrl().scheme(), QString("quillon"));
        QTRY_COMPARE(m_peer->events().count("end_session.success"), endedBefore + 1);
    }

    // A sign-out redirect under the app's own scheme that arrives while a later sign-in is pending
    // must not end that sign-in, which then completes with its own redirect.
    void lateSignOutRedirectDoesNotDisturbTheNextSignIn() {
        useScriptedBrowser();
        const auto first = login();
        QVERIFY2(first.value, qPrintable(first.failureText));

        // The sign-out page is visited, but its redirect is held back ...
        disconnect(m_browser.get(), &ScriptedBrowser::landed, &m_receiver, &RedirectReceiver::deliver);
        // Disconnected, the browser still emits landed, so the spy captures the post-logout URL
        // without the receiver seeing it.
        QSignalSpy landed(m_browser.get(), &ScriptedBrowser::landed);
        QVERIFY(testing::run(m_client->endSession(*first.value->idToken, kRedirect, configuration())).value);
        QTRY_COMPARE(landed.count(), 1);
        const QUrl logoutRedirect = landed.first().first().toUrl();

        // ... and arrives while the next sign-in waits for its own.
        useRecordingOpener();
        // Not awaited yet: the pending operation is held so the test can deliver other URLs before
        // running it.
        auto second = m_client->authorizeAndExchangeCode(kClientId, kRedirect, configuration(), kScopes);
        QVERIFY(m_client->isAuthorizing());
        // The held logout redirect carries no code and none of this sign-in's state; isAuthorizing
        // staying true shows it was ignored rather than ending the sign-in.
        m_receiver.deliver(logoutRedirect);
        QVERIFY(m_client->isAuthorizing());

        // Reconnected so that the browser's landing on this sign-in's redirect now reaches the
        // client.
        connect(m_browser.get(), &ScriptedBrowser::landed, &m_receiver, &RedirectReceiver::deliver);
        // m_opened.last() is the second sign-in's authorization URL, recorded but not yet opened.
        m_browser->open(m_opened.last());
        const auto outcome = testing::run(std::move(second));
        QVERIFY2(outcome.value, qPrintable(outcome.failureText));
        QVERIFY(outcome.value->accessToken);
    }

    void providerRefusalFailsTheSignIn() {
        useScriptedBrowser();
        // The second argument makes the peer answer the sign-in with this error instead of a code.
        QVERIFY(m_peer->setInteraction("alice", "access_denied"));
        const auto outcome = login();
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.failureText.contains("refused the sign-in: access_denied"),
                 qPrintable(outcome.failureText));
        // After a failure no sign-in is pending any more, so a new one can start.
        QVERIFY(!m_client->isAuthorizing());
    }

    // Redirects the test makes up, answered to a pending sign-in against the real provider.
    void refusedRedirects_data() {
        // %1 is replaced with the state of the real request; rows without it carry a state the
        // client never issued, or none.
        QTest::addColumn<QString>("query");  // %1 = the request's state
        QTest::addColumn<QString>("expected");
        QTest::newRow("foreign state") << "code=abc&state=not-ours"
                                       << "state mismatch";
        QTest::newRow("no state") << "code=abc"
                                  << "state mismatch";
        // With a matching state the provider's error and description are reported; with a foreign
        // state, in the next row, the state check comes first and the error text is not shown.
        QTest::newRow("error with our state") << "error=access_denied&error_description=user+said+no&state=%1"
                                              << "refused the sign-in: access_denied (user said no)";
        QTest::newRow("error with foreign state") << "error=access_denied&state=x"
                                                  << "state mismatch";
        QTest::newRow("no code") << "state=%1"
                                 << "no authorization code";
        // A state given twice is refused even when both copies match.
        QTest::newRow("state twice") << "code=abc&state=%1&state=%1"
                                     << "repeats its state";
        // A matching state and a code pass every check in the client, so this failure comes from
        // the provider's token endpoint.
        QTest::newRow("code the provider never issued")
            << "code=forged&state=%1"
            << "Code exchange failed with status 400: invalid_grant";
    }

    void refusedRedirects() {
        QFETCH(QString, query);
        QFETCH(QString, expected);
        useRecordingOpener();
        auto pending = m_client->authorizeAndExchangeCode(kClientId, kRedirect, configuration(), kScopes);
        QCOMPARE(m_opened.size(), 1);
        const QString state = QUrlQuery(m_opened.first()).queryItemValue("state");
        m_receiver.deliver(QUrl("quillon://callback?" + QString(query).replace("%1", state)));
        const auto outcome = testing::run(std::move(pending));
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.failureText.contains(expected), qPrintable(outcome.failureText));
        QVERIFY(!m_client->isAuthorizing());
    }

    void abandonedSignIns() {
        useRecordingOpener();
        // Cancelled by the user.
        auto cancelled = m_client->authorizeAndExchangeCode(kClientId, kRedirect, configuration(), kScopes);
        // Cancelled before any redirect arrives; the pending operation then fails with exactly
        // this text.
        m_client->cancelAuthorization();
        QCOMPARE(testing::run(std::move(cancelled)).failureText, QString("Sign-in was cancelled"));

        // Replaced by a new sign-in, which then still works on its own.
        auto replaced = m_client->authorizeAndExchangeCode(kClientId, kRedirect, configuration(), kScopes);
        useScriptedBrowser();
        auto current = m_client->authorizeAndExchangeCode(kClientId, kRedirect, configuration(), kScopes);
        // The replaced sign-in fails mentioning replacement, while the newer one completes
        // normally.
        QVERIFY(testing::run(std::move(replaced)).failureText.contains("replaced"));
        const auto outcome = testing::run(std::move(current));
        QVERIFY2(outcome.value, qPrintable(outcome.failureText));

        // Nobody comes back from the browser.
        useRecordingOpener();
        // A 200 ms limit on this client; with the recording opener no redirect ever comes, so
        // login returns once it expires.
        m_client->setAuthorizationTimeout(200);
        QVERIFY(login().failureText.contains("timed out"));

        // The browser cannot be opened at all.
        m_client->setUrlOpener([](const QUrl&) { return false; });
        QVERIFY(login().failureText.contains("Could not open the browser"));
    }

    // The user cancels, the browser completes that sign-in anyway: its real
    // redirect is refused, both while nothing waits and while a new sign-in
    // waits (which it must neither end nor complete).
    void lateRedirectOfACancelledSignInIsRefused() {
        // With the receiver disconnected, the test decides when and whether each redirect reaches
        // the client.
        disconnect(m_browser.get(), &ScriptedBrowser::landed, &m_receiver, &RedirectReceiver::deliver);
        QSignalSpy landed(m_browser.get(), &ScriptedBrowser::landed);
        useRecordingOpener();
        // First pass: the late redirect arrives with nothing pending. Second pass: it arrives
        // while a new sign-in waits.
        for (const bool newSignInWaits : {false, true}) {
            landed.clear();
            auto cancelled =
                m_client->authorizeAndExchangeCode(kClientId, kRedirect, configuration(), kScopes);
            m_client->cancelAuthorization();
            QCOMPARE(testing::run(std::move(cancelled)).failureText, QString("Sign-in was cancelled"));
            // The cancelled sign-in's authorization URL, still valid at the provider, so the
            // browser receives a genuine code for it.
            const QUrl cancelledPage = m_opened.last();
            m_browser->open(cancelledPage);
            QTRY_COMPARE(landed.count(), 1);
            const QUrl late = landed.first().first().toUrl();
            // The late redirect carries a real code, so only the state check can refuse it.
            QVERIFY(QUrlQuery(late).hasQueryItem("code"));

            // Built inside each pass, so messages from the earlier pass are not counted.
            MessageCapture capture;
            if (!newSignInWaits) {
                m_receiver.deliver(late);
                // With nothing pending, the refusal is visible only as a logged message.
                QVERIFY2(capture.all().contains("state mismatch"), qPrintable(capture.all()));
                continue;
            }
            auto current = m_client->authorizeAndExchangeCode(kClientId, kRedirect, configuration(), kScopes);
            m_receiver.deliver(late);
            // The new sign-in is still pending: the late redirect neither completed nor ended it.
            QVERIFY(m_client->isAuthorizing());
            QVERIFY2(capture.all().contains("state mismatch"), qPrintable(capture.all()));
            // Cleared so that first() below is the new sign-in's own redirect.
            landed.clear();
            m_browser->open(m_opened.last());
            QTRY_COMPARE(landed.count(), 1);
            m_receiver.deliver(landed.first().first().toUrl());
            const auto outcome = testing::run(std::move(current));
            QVERIFY2(outcome.value, qPrintable(outcome.failureText));
        }
    }

    void refreshFailures() {
        const auto refused =
            testing::run(m_client->refreshTokens(kClientId, configuration(), kScopes, "not-a-token"));
        // The provider refuses an unknown refresh token; its status and error code appear in the
        // failure text.
        QVERIFY(!refused.value);
        QVERIFY2(refused.failureText.contains("Token refresh failed with status 400: invalid_grant"),
                 qPrintable(refused.failureText));

        // The provider's certificate is not trusted without its CA.
        OidcClient plain;
        const auto untrusted = testing::run(plain.refreshTokens(kClientId, configuration(), kScopes, "x"));
        QVERIFY(!untrusted.value);
        QVERIFY2(untrusted.failureText.startsWith("Token refresh failed: "),
                 qPrintable(untrusted.failureText));

        // The app's way of trusting a private CA: QUILLON_CA_CERTS in the default configuration.
        qputenv("QUILLON_CA_CERTS", m_peer->caPath().toUtf8());
        AppConfig::installExtraCaCertificates();
        OidcClient configured;
        // A client built after the installation reaches the token endpoint, so the only failure
        // left is the provider's invalid_grant.
        const auto trusted = testing::run(configured.refreshTokens(kClientId, configuration(), kScopes, "x"));
        QVERIFY2(trusted.failureText.contains("status 400: invalid_grant"), qPrintable(trusted.failureText));
    }

    // A grant is redeemed once: a connection that closes after the request was read fails the call
    // instead of sending the same refresh token (or code) again.
    void grantIsSentOnceWhenTheConnectionCloses() {
        peers::BackendPeer backend;
        QVERIFY(backend.listen());
        const QString path = "/application/o/token/";
        // The drop fault closes the connection after the request has been read, without answering.
        backend.setFault(path, peers::BackendFault::drop());
        OidcServiceConfiguration dropping = configuration();
        dropping.tokenEndpoint = backend.url(path);
        const auto outcome = testing::run(m_client->refreshTokens(kClientId, dropping, kScopes, "refresh-1"));
        QVERIFY(!outcome.value);
        QVERIFY2(outcome.failureText.startsWith("Token refresh failed: "), qPrintable(outcome.failureText));
        // Exactly one request shows the client did not retry after the connection closed.
        QCOMPARE(backend.requestCount(path), 1);
    }

    void insecureEndpoints_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << "https://idp.example.com/application/o/token/" << true;
        QTest::newRow("http remote") << "http://idp.example.com/application/o/token/" << false;
        // Plain http is accepted only for loopback hosts, including any 127.x address, localhost
        // in any case and ::1.
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:9000/t" << true;
        QTest::newRow("http 127.1.2.3") << "http://127.1.2.3/t" << true;
        QTest::newRow("http localhost") << "http://LOCALHOST:9000/t" << true;
        QTest::newRow("http ::1") << "http://[::1]:9000/t" << true;
        // The host begins with a loopback address but is a domain name, so it is refused; the
        // whole host is judged, not a prefix.
        QTest::newRow("http lookalike") << "http://127.0.0.1.example.com/t" << false;
        QTest::newRow("http private LAN") << "http://192.168.1.10/t" << false;
        QTest::newRow("other scheme") << "ftp://127.0.0.1/t" << false;
        // No host at all is refused, even with https.
        QTest::newRow("no host") << "https:///t" << false;
    }

    void insecureEndpoints() {
        QFETCH(QString, url);
        QFETCH(bool, accepted);
        bool ok = true;
        try {
            // A refusal is signalled by throwing OidcError; any other exception would escape and
            // fail the test.
            OidcClient::requireSecureEndpoint(QUrl(url), "token endpoint");
        } catch (const OidcError&) {
            ok = false;
        }
        QCOMPARE(ok, accepted);
    }

    void insecureProviderIsRefusedBeforeTheBrowserOpens() {
        useRecordingOpener();
        OidcServiceConfiguration plain = configuration();
        plain.authorizationEndpoint = QUrl("http://idp.example.com/application/o/authorize/");
        const auto outcome =
            testing::run(m_client->authorizeAndExchangeCode(kClientId, kRedirect, plain, kScopes));
        QVERIFY(outcome.failureText.contains("must be reached over https"));
        // The check runs before the opener is called, so no URL was recorded.
        QVERIFY(m_opened.isEmpty());

        plain = configuration();
        plain.endSessionEndpoint = QUrl("http://idp.example.com/application/o/quillon/end-session/");
        // The end-session endpoint is checked the same way before its page would open.
        QVERIFY(testing::run(m_client->endSession("hint", kRedirect, plain)).failureText.contains("https"));
        QVERIFY(m_opened.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOidcClient)
#include "test_oidc_client.moc"
