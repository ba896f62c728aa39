// Sign-in against the real OpenID provider (tests/peers/oidc-provider) with a
// scripted browser, the secure store in memory, and registration with the
// local backend peer, which checks the bearer token against the provider.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTest>
#include <QUrlQuery>
#include <memory>

#include "app/platform/env_loader.h"
#include "app/platform/oidc/oidc_client.h"
#include "app/platform/oidc/redirect_receiver.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/oidc-provider/oidc_provider_peer.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/message_capture.h"

using peers::BackendFault;

namespace {

const QStringList kKeys = {"auth_credentials", "access_token", "user_sub", "user_name", "user_email"};

QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString fakeIdToken(const QByteArray& payloadJson) {
    return "eyJhbGciOiJub25lIn0." + base64Url(payloadJson) + ".c2ln";
}

}  // namespace

class TestAuthService : public QObject {
    Q_OBJECT

    std::unique_ptr<OidcProviderPeer> m_provider;
    std::unique_ptr<peers::BackendPeer> m_backend;
    RedirectReceiver m_receiver;
    std::unique_ptr<OidcClient> m_oidc;
    std::unique_ptr<ScriptedBrowser> m_browser;
    MemorySecureStore* m_store = nullptr;
    std::unique_ptr<MemorySecureStore> m_storeOwner;
    QList<QUrl> m_opened;
    bool m_driveBrowser = true;

    void useProvider(OidcProviderPeer* provider) {
        QHash<QString, QString> values;
        values.insert("AUTHENTIK_URL", provider->baseUrl().toString(QUrl::StripTrailingSlash));
        values.insert("AUTHENTIK_SLUG", "quillon");
        values.insert("AUTHENTIK_CLIENT_ID", "quillon-desktop");
        values.insert("AUTH_REDIRECT_SCHEME", "quillon");
        EnvConfig::setValues(values);
        // The service's own HTTP client uses the default TLS configuration.
        QSslConfiguration::setDefaultConfiguration(provider->sslConfiguration());
        m_oidc = std::make_unique<OidcClient>();
        m_oidc->setRedirectReceiver(&m_receiver);
        m_oidc->setSslConfiguration(provider->sslConfiguration());
        m_oidc->setUrlOpener([this](const QUrl& url) {
            m_opened << url;
            if (m_driveBrowser) m_browser->open(url);
            return true;
        });
        m_browser = std::make_unique<ScriptedBrowser>(provider->sslConfiguration());
        connect(m_browser.get(), &ScriptedBrowser::landed, &m_receiver, &RedirectReceiver::deliver);
        // The backend accepts a request only with a token the provider knows for the claimed user.
        m_backend->requireBearerIdentity([provider](const QString& token) -> std::optional<QString> {
            const auto reply = provider->get(provider->userInfoEndpoint(), token.toUtf8());
            if (reply.status != 200) return std::nullopt;
            return QJsonDocument::fromJson(reply.body).object().value("sub").toString();
        });
    }

    std::unique_ptr<AuthService> newService() {
        AuthServiceSetup setup;
        setup.store = m_store;
        setup.oidcClient = m_oidc.get();
        setup.backendBaseUrl = m_backend->baseUrl();
        return std::make_unique<AuthService>(std::move(setup));
    }

    static bool run(QCoro::Task<bool> task) {
        const auto outcome = testing::run(std::move(task));
        if (!outcome.value) qWarning() << "threw:" << outcome.failureText;
        return outcome.value.value_or(false);
    }

    void verifySignedOut(AuthService& service) {
        QVERIFY(!service.isAuthenticated());
        QVERIFY(!service.backendAccessToken());
    }

    void verifyNoTokenLogged() {
        const QStringList secrets = {
            m_store->value("access_token").value_or(QString()),
            QJsonDocument::fromJson(m_store->value("auth_credentials").value_or("{}").toUtf8())
                .object()
                .value("refresh_token")
                .toString(),
            QJsonDocument::fromJson(m_store->value("auth_credentials").value_or("{}").toUtf8())
                .object()
                .value("id_token")
                .toString()};
        for (const QString& secret : secrets) {
            if (secret.size() < 8) continue;
            for (const QString& line : std::as_const(MessageCapture::messages))
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
    }

private slots:
    void initTestCase() {
        m_provider = std::make_unique<OidcProviderPeer>();
        QVERIFY2(m_provider->start(), qPrintable(m_provider->errorText()));
        m_backend = std::make_unique<peers::BackendPeer>();
        QVERIFY2(m_backend->listen(), qPrintable(m_backend->errorString()));
    }

    void init() {
        m_storeOwner = std::make_unique<MemorySecureStore>();
        m_store = m_storeOwner.get();
        m_opened.clear();
        m_driveBrowser = true;
        m_backend->clearFaults();
        m_backend->clearRequests();
        QVERIFY(m_provider->setInteraction("alice"));
        useProvider(m_provider.get());
    }

    void cleanup() {
        m_browser.reset();
        m_oidc.reset();
        qunsetenv("QUILLON_BACKEND_URL");
    }

    void interactiveLoginRegistersWithTheBackendUnderTheTokensIdentity() {
        MessageCapture capture;
        auto service = newService();
        QVERIFY(run(service->login()));

        QVERIFY(service->isAuthenticated());
        QCOMPARE(service->user()->sub, QString("user-alice-1"));
        QCOMPARE(service->user()->email, std::optional<QString>("alice@example.test"));
        QVERIFY(service->user()->name && !service->user()->name->isEmpty());

        // Tokens and profile are in the store, and both copies agree.
        const QJsonObject credentials =
            QJsonDocument::fromJson(m_store->value("auth_credentials").value_or(QString()).toUtf8()).object();
        QVERIFY(!credentials.value("access_token").toString().isEmpty());
        QVERIFY(!credentials.value("refresh_token").toString().isEmpty());
        QVERIFY(!credentials.value("id_token").toString().isEmpty());
        QCOMPARE(m_store->value("access_token"), credentials.value("access_token").toString());
        QCOMPARE(m_store->value("user_sub"), std::optional<QString>("user-alice-1"));
        QCOMPARE(m_store->value("user_email"), std::optional<QString>("alice@example.test"));

        // Registered with the backend as a form, with the bearer the backend checked.
        const auto registration = m_backend->lastRequest("/api/users");
        QVERIFY(registration);
        QCOMPARE(registration->formValue("authentikId"), QString("user-alice-1"));
        QCOMPARE(registration->formValue("email"), QString("alice@example.test"));
        QVERIFY(registration->header("Content-Type").startsWith("application/x-www-form-urlencoded"));
        QCOMPARE(registration->header("Authorization"),
                 "Bearer " + credentials.value("access_token").toString().toUtf8());
        const QList<peers::BackendUser> users = m_backend->users();
        QVERIFY(std::any_of(users.begin(), users.end(),
                            [](const peers::BackendUser& u) { return u.authentikId == "user-alice-1"; }));

        for (const QString& line :
             {QString("🔐 Authentik authorize: %1/application/o/authorize/")
                  .arg(m_provider->baseUrl().toString(QUrl::StripTrailingSlash)),
              QString("🔐 Redirect URI: quillon://callback"),
              QString("[Auth] userinfo -> sub=user-alice-1 email=alice@example.test name=%1")
                  .arg(*service->user()->name),
              QString("✅ Login success — sub: user-alice-1, name: %1, email: alice@example.test")
                  .arg(*service->user()->name),
              QString("📡 POST %1").arg(m_backend->url("/api/users").toString()),
              QString("✅ Backend sync successful (200)")})
            QVERIFY2(MessageCapture::has(line), qPrintable(line + "\n--\n" + MessageCapture::all()));
        QVERIFY(
            MessageCapture::hasPrefix("[Auth] Claims extracted: sub=user-alice-1, email=alice@example.test"));

        // Other backend clients carry the identity too; the backend refuses a foreign one.
        qputenv("QUILLON_BACKEND_URL", m_backend->baseUrl().toUtf8());
        service->provideBackendIdentity();
        BillingService billing;
        const auto own = testing::run(billing.fetchBillingData("user-alice-1"));
        QVERIFY(own.value && *own.value);
        QCOMPARE(m_backend->lastRequest("/api/users/userdata")->header("Authorization"),
                 registration->header("Authorization"));
        BillingService other;
        const auto foreign = testing::run(other.fetchBillingData("user-bob-2"));
        QVERIFY(foreign.value && !*foreign.value);
        QVERIFY(MessageCapture::hasPrefix("❌ Billing fetch failed: 401"));

        // Only the configured backend gets the token, never another host.
        peers::BackendPeer elsewhere;
        QVERIFY(elsewhere.listen());
        BillingServiceSetup setup;
        setup.baseUrl = elsewhere.baseUrl();
        BillingService third(std::move(setup));
        QVERIFY(testing::run(third.fetchBillingData("user-alice-1")).value);
        QVERIFY(elsewhere.lastRequest("/api/users/userdata"));
        QVERIFY(!elsewhere.lastRequest("/api/users/userdata")->hasHeader("Authorization"));

        verifyNoTokenLogged();
    }

    void backendRefusesRequestsWithoutTheBearer() {
        // A client without a signed-in user sends no bearer: the checking backend refuses it.
        BillingServiceSetup setup;
        setup.baseUrl = m_backend->baseUrl();
        BillingService billing(std::move(setup));
        MessageCapture capture;
        const auto outcome = testing::run(billing.fetchBillingData("user-alice-1"));
        QVERIFY(outcome.value && !*outcome.value);
        QVERIFY(!m_backend->lastRequest("/api/users/userdata")->hasHeader("Authorization"));
        QVERIFY2(MessageCapture::hasPrefix("❌ Billing fetch failed: 401"), qPrintable(MessageCapture::all()));
    }

    void refusedSignInsLeaveNothingBehind_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("expected");  // part of the login error line
        QTest::newRow("provider refuses") << "deny"
                                          << "access_denied";
        QTest::newRow("foreign state") << "state"
                                       << "state mismatch";
        QTest::newRow("error redirect") << "error"
                                        << "refused the sign-in";
        QTest::newRow("backend sync 500") << "backend500"
                                          << "Backend sync failed with status 500";
        QTest::newRow("backend IsError without text") << "backendIsError"
                                                      << "Backend sync returned an error.";
        QTest::newRow("configuration missing") << "config"
                                               << "AUTHENTIK_URL";
    }
    void refusedSignInsLeaveNothingBehind() {
        QFETCH(QString, how);
        QFETCH(QString, expected);
        if (how == "deny") QVERIFY(m_provider->setInteraction("alice", "access_denied"));
        if (how == "backend500") m_backend->setFault("/api/users", BackendFault::status(500, "down"));
        if (how == "backendIsError")
            m_backend->setFault("/api/users", BackendFault::body(R"({"IsError":true})"));
        if (how == "config") EnvConfig::setValues({});
        if (how == "state" || how == "error") m_driveBrowser = false;

        MessageCapture capture;
        auto service = newService();
        auto pending = service->login();
        if (how == "state") {
            QTRY_COMPARE(m_opened.size(), 1);
            m_receiver.deliver(QUrl("quillon://callback?code=abc&state=not-ours"));
        } else if (how == "error") {
            QTRY_COMPARE(m_opened.size(), 1);
            const QString state = QUrlQuery(m_opened.first()).queryItemValue("state");
            m_receiver.deliver(QUrl("quillon://callback?error=access_denied&state=" + state));
        }
        QVERIFY(!run(std::move(pending)));

        verifySignedOut(*service);
        QVERIFY2(MessageCapture::hasPrefix("❌ Login error: "), qPrintable(MessageCapture::all()));
        bool named = false;
        for (const QString& line : std::as_const(MessageCapture::messages))
            named = named || (line.startsWith("❌ Login error: ") && line.contains(expected));
        QVERIFY2(named, qPrintable(MessageCapture::all()));

        if (how.startsWith("backend")) {
            // Saved before the sync: the next start restores the session.
            QVERIFY(MessageCapture::hasPrefix("❌ Backend sync error: "));
            QCOMPARE(m_store->value("user_sub"), std::optional<QString>("user-alice-1"));
            m_backend->clearFaults();
            auto next = newService();
            QVERIFY(run(next->checkExistingSession()));
            QCOMPARE(next->user()->sub, QString("user-alice-1"));
        } else {
            for (const QString& key : kKeys) QVERIFY2(!m_store->value(key), qPrintable(key));
        }
    }

    void expiredAccessTokenIsRefreshedOnceAndRetried() {
        OidcProviderPeer::Options options;
        options.accessTokenTtlSeconds = 2;
        OidcProviderPeer shortLived(options);
        QVERIFY2(shortLived.start(), qPrintable(shortLived.errorText()));
        QVERIFY(shortLived.setInteraction("alice"));
        useProvider(&shortLived);

        auto service = newService();
        QVERIFY(run(service->login()));
        const QString firstAccess = *m_store->value("access_token");
        QTest::qWait(3500);

        MessageCapture capture;
        auto restored = newService();
        QVERIFY(run(restored->checkExistingSession()));
        QCOMPARE(restored->user()->sub, QString("user-alice-1"));
        for (const QString& line :
             {QString("⚠️ Userinfo 401 — access token expired, refreshing"),
              QString("[Auth] refresh: success — access token rotated"),
              QString("[Auth] userinfo -> sub=user-alice-1 email=alice@example.test name=%1")
                  .arg(*restored->user()->name)})
            QVERIFY2(MessageCapture::has(line), qPrintable(line + "\n--\n" + MessageCapture::all()));
        QCOMPARE(MessageCapture::messages.count("⚠️ Userinfo 401 — access token expired, refreshing"),
                 1);
        QVERIFY(*m_store->value("access_token") != firstAccess);
        QCOMPARE(*restored->backendAccessToken(), *m_store->value("access_token"));
        verifyNoTokenLogged();
        useProvider(m_provider.get());
    }

    void rejectedUserInfo_data() {
        QTest::addColumn<bool>("withRefreshToken");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no refresh token") << false
                                          << QStringList{"[Auth] refresh: no refresh_token stored",
                                                         "⚠️ Userinfo: refresh failed, giving up"};
        QTest::newRow("refresh token the provider refuses")
            << true
            << QStringList{"⚠️ Userinfo 401 — access token expired, refreshing",
                           "⚠️ Userinfo: refresh failed, giving up"};
    }
    void rejectedUserInfo() {
        QFETCH(bool, withRefreshToken);
        QFETCH(QStringList, lines);
        // Unknown tokens, but an id token whose claims keep the user signed in offline.
        QJsonObject credentials;
        credentials.insert("access_token", "not-a-token");
        credentials.insert("refresh_token",
                           withRefreshToken ? QJsonValue("not-a-refresh-token") : QJsonValue());
        credentials.insert("id_token", fakeIdToken(R"({"sub":"user-x","email":"x@example.test"})"));
        testing::run(m_store->write("auth_credentials", QJsonDocument(credentials).toJson()));

        MessageCapture capture;
        auto service = newService();
        QVERIFY(run(service->checkExistingSession()));
        QCOMPARE(service->user()->sub, QString("user-x"));
        for (const QString& line : lines)
            QVERIFY2(MessageCapture::has(line), qPrintable(line + "\n--\n" + MessageCapture::all()));
        if (withRefreshToken) QVERIFY(MessageCapture::hasPrefix("[Auth] refresh: failed — "));
        // The stored session is left as it was.
        QVERIFY(m_store->value("auth_credentials")->contains("not-a-token"));
    }

    void restoreFromTheStore_data() {
        QTest::addColumn<QStringList>("stored");  // key=value pairs
        QTest::addColumn<bool>("restored");
        QTest::addColumn<QString>("sub");
        QTest::addColumn<QString>("line");
        QTest::newRow("single keys only") << QStringList{"access_token=tok", "user_sub=sub-9",
                                                         "user_name=Nine", "user_email=nine@example.test"}
                                          << true << "sub-9" << QString();
        QTest::newRow("single keys, empty sub")
            << QStringList{"access_token=", "user_sub="} << true << "" << QString();
        QTest::newRow("sub without access token")
            << QStringList{"user_sub=sub-9"} << false << "" << QString();
        QTest::newRow("nothing stored") << QStringList{} << false << "" << QString();
        QTest::newRow("credentials not JSON")
            << QStringList{"auth_credentials={oops", "access_token=tok", "user_sub=sub-9"} << false << ""
            << "❌ Error checking session: ";
        QTest::newRow("credentials member of the wrong type")
            << QStringList{"auth_credentials={\"access_token\":5}"} << false << ""
            << "❌ Error checking session: ";
        QTest::newRow("claim of the wrong type")
            << QStringList{"auth_credentials={\"id_token\":\"" + fakeIdToken(R"({"sub":42})") + "\"}"}
            << false << ""
            << "❌ Error checking session: ";
        QTest::newRow("id token payload not JSON, single keys")
            << QStringList{"auth_credentials={\"id_token\":\"" + fakeIdToken("not json") + "\"}",
                           "access_token=tok", "user_sub=sub-9"}
            << true << "sub-9"
            << "❌ Failed to decode id_token: payload is not JSON";
        QTest::newRow("id token payload not base64url")
            << QStringList{"auth_credentials={\"id_token\":\"a.!!!.c\"}"} << false << ""
            << "❌ Failed to decode id_token: payload is not base64url";
    }
    void restoreFromTheStore() {
        QFETCH(QStringList, stored);
        QFETCH(bool, restored);
        QFETCH(QString, sub);
        QFETCH(QString, line);
        for (const QString& pair : stored) {
            const int at = pair.indexOf('=');
            testing::run(m_store->write(pair.left(at), pair.mid(at + 1)));
        }
        MessageCapture capture;
        auto service = newService();
        QCOMPARE(run(service->checkExistingSession()), restored);
        QCOMPARE(service->isAuthenticated(), restored);
        if (restored) QCOMPARE(service->user()->sub, sub);
        if (!restored) verifySignedOut(*service);
        if (!line.isEmpty()) QVERIFY2(MessageCapture::hasPrefix(line), qPrintable(MessageCapture::all()));
    }

    void restoreFromTheCredentialsOfARealLogin() {
        auto first = newService();
        QVERIFY(run(first->login()));
        // The single keys are wiped: the credentials key alone restores.
        for (const QString& key : kKeys.mid(1)) testing::run(m_store->remove(key));
        auto next = newService();
        QVERIFY(run(next->checkExistingSession()));
        QCOMPARE(next->user()->sub, QString("user-alice-1"));
        QCOMPARE(next->user()->email, std::optional<QString>("alice@example.test"));
    }

    void malformedUserInfoNeverBreaksTheSession_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("sub");  // the sub after login
        QTest::newRow("not JSON") << QByteArray("<html>") << "⚠️ Userinfo error: "
                                  << "user-alice-1";
        QTest::newRow("array") << QByteArray("[]") << "⚠️ Userinfo error: "
                               << "user-alice-1";
        QTest::newRow("sub not text") << QByteArray(R"({"sub":5})") << "⚠️ Userinfo error: "
                                      << "user-alice-1";
        QTest::newRow("name not text") << QByteArray(R"({"name":{}})") << "⚠️ Userinfo error: "
                                       << "user-alice-1";
        QTest::newRow("no sub keeps the claims' sub")
            << QByteArray(R"({"email":"new@example.test"})")
            << "[Auth] userinfo -> sub=user-alice-1 email=new@example.test"
            << "user-alice-1";
        QTest::newRow("empty sub fails the login")
            << QByteArray(R"({"sub":""})") << "❌ Login did not produce a usable sub"
            << "";
        // One refresh (a real one at the provider), one retry, then give up; the claims keep the user.
        QTest::newRow("401 twice") << QByteArray("401") << "⚠️ Userinfo failed: 401 expired"
                                   << "user-alice-1";
        QTest::newRow("500") << QByteArray() << "⚠️ Userinfo failed: 500 "
                             << "user-alice-1";
    }
    void malformedUserInfoNeverBreaksTheSession() {
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        QFETCH(QString, sub);
        QHash<QString, QString> values;
        values.insert("AUTHENTIK_URL", m_provider->baseUrl().toString(QUrl::StripTrailingSlash));
        values.insert("AUTHENTIK_SLUG", "quillon");
        values.insert("AUTHENTIK_CLIENT_ID", "quillon-desktop");
        values.insert("AUTH_REDIRECT_SCHEME", "quillon");
        values.insert("AUTHENTIK_USERINFO_URL", "  " + m_backend->url("/userinfo").toString() + "  ");
        EnvConfig::setValues(values);
        BackendFault fault = BackendFault::body(body);
        if (body.isEmpty()) fault = BackendFault::status(500);
        if (body == "401") fault = BackendFault::status(401, "expired");
        m_backend->setFault("/userinfo", fault);

        MessageCapture capture;
        auto service = newService();
        const bool ok = run(service->login());
        QVERIFY2(MessageCapture::hasPrefix(line), qPrintable(MessageCapture::all()));
        if (!sub.isEmpty())
            QCOMPARE(m_backend->lastRequest("/userinfo")->header("Authorization"),
                     "Bearer " + m_store->value("access_token").value_or("").toUtf8());
        if (body == "401") {
            QCOMPARE(m_backend->requestCount("/userinfo"), 2);
            QCOMPARE(MessageCapture::messages.count("[Auth] refresh: success — access token rotated"), 1);
            QVERIFY(m_backend->requests("/userinfo").first().header("Authorization") !=
                    m_backend->requests("/userinfo").last().header("Authorization"));
        }
        if (sub.isEmpty()) {
            QVERIFY(!ok);
            verifySignedOut(*service);
            for (const QString& key : kKeys) QVERIFY(!m_store->value(key));
        } else {
            QVERIFY(ok);
            QCOMPARE(service->user()->sub, sub);
        }
        verifyNoTokenLogged();
    }

    // The userinfo request carries the access token, so a plain-http address
    // elsewhere is refused before anything is sent; the sign-in still holds.
    void plainHttpUserInfoElsewhereIsRefused() {
        QHash<QString, QString> values;
        values.insert("AUTHENTIK_URL", m_provider->baseUrl().toString(QUrl::StripTrailingSlash));
        values.insert("AUTHENTIK_SLUG", "quillon");
        values.insert("AUTHENTIK_CLIENT_ID", "quillon-desktop");
        values.insert("AUTH_REDIRECT_SCHEME", "quillon");
        values.insert("AUTHENTIK_USERINFO_URL", "http://userinfo.quillon.test/userinfo");
        EnvConfig::setValues(values);

        MessageCapture capture;
        auto service = newService();
        QVERIFY(run(service->login()));
        QVERIFY2(MessageCapture::hasPrefix("⚠️ Userinfo error: Refusing the userinfo endpoint "
                                           "http://userinfo.quillon.test/userinfo"),
                 qPrintable(MessageCapture::all()));
        QCOMPARE(service->user()->sub, QString("user-alice-1"));
        verifyNoTokenLogged();
    }

    void idTokenDecoding_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("two parts") << "a." + base64Url(R"({"sub":"x"})") << false;
        QTest::newRow("four parts") << fakeIdToken(R"({"sub":"x"})") + ".d" << false;
        QTest::newRow("payload needing two pad characters") << fakeIdToken(R"({"sub":"x"})") << true;
        QTest::newRow("payload needing one pad character") << fakeIdToken(R"({"sub":"xy"})") << true;
        QTest::newRow("url-safe alphabet") << fakeIdToken(R"({"sub":"??>>"})") << true;
        QTest::newRow("payload is an array") << fakeIdToken("[1]") << false;
        QTest::newRow("impossible length") << "a.abcde.c" << false;
    }
    void idTokenDecoding() {
        QFETCH(QString, token);
        QFETCH(bool, decodes);
        QCOMPARE(AuthService::_decodeIdToken(token).has_value(), decodes);
    }

    void logoutEndsTheProviderSessionAndDeletesTheKeys() {
        auto service = newService();
        QVERIFY(run(service->login()));
        const int ended = m_provider->events().count("end_session.success");
        QVERIFY(testing::run(service->logout()).value);
        verifySignedOut(*service);
        for (const QString& key : kKeys) QVERIFY2(!m_store->value(key), qPrintable(key));
        QCOMPARE(m_opened.last().path(), QString("/application/o/quillon/end-session/"));
        QTRY_COMPARE(m_provider->events().count("end_session.success"), ended + 1);

        // Restored from the single keys (no id token): no end-session page, keys still deleted.
        testing::run(m_store->write("access_token", "tok"));
        testing::run(m_store->write("user_sub", "sub-9"));
        auto restored = newService();
        QVERIFY(run(restored->checkExistingSession()));
        const int opened = m_opened.size();
        QVERIFY(testing::run(restored->logout()).value);
        QCOMPARE(m_opened.size(), opened);
        verifySignedOut(*restored);
        for (const QString& key : kKeys) QVERIFY(!m_store->value(key));

        // A store that cannot delete: logout fails and the user stays signed in
        // (memory and store agree, so a restart shows the same), the provider
        // session untouched; once the store works again, sign-out completes.
        auto stuck = newService();
        QVERIFY(run(stuck->login()));
        const int openedBefore = m_opened.size();
        m_store->setFailure(QString("keyring locked"));
        const auto outcome = testing::run(stuck->logout());
        QVERIFY(!outcome.value);
        QVERIFY(outcome.failureText.contains("keyring locked"));
        QVERIFY(stuck->isAuthenticated());
        QVERIFY(stuck->backendAccessToken());
        QCOMPARE(m_opened.size(), openedBefore);
        m_store->setFailure(std::nullopt);
        QVERIFY(m_store->value("auth_credentials"));
        QVERIFY(testing::run(stuck->logout()).value);
        verifySignedOut(*stuck);
    }
};

QTEST_GUILESS_MAIN(TestAuthService)
#include "test_auth_service.moc"
