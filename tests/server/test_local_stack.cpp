// The local server and the local OpenID provider as the app meets them: real
// processes, real sockets, the SQLite file on disk.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <memory>

#include "tests/server/local_stack.h"

namespace {

// Parses a reply body as a JSON object. A body that is not a JSON object yields an empty object,
// so later value() lookups fall back to 0, false or empty rather than failing.
QJsonObject object(const HttpResult& result) {
    return QJsonDocument::fromJson(result.body).object();
}

// Builds the stream's opening configuration, always 16 kHz mono s16le. The key is inserted as
// given.
QString streamConfig(const QString& key) {
    return QStringLiteral(R"({"api_key":"%1","model":"stt-rt-preview","audio_format":"s16le",)"
                          R"("num_channels":1,"sample_rate":16000,"language_hints":["en"]})")
        .arg(key);
}

// One client of the speech socket and everything it heard.
struct SpeechClient {
    // Declared before the spies, so it exists when they are constructed and they record from the
    // moment the connection opens.
    QWebSocket socket;
    // Records one entry per text frame received; message() reads entry i.
    QSignalSpy messages{&socket, &QWebSocket::textMessageReceived};
    // Counts disconnects, so tests can wait for exactly one close.
    QSignalSpy closed{&socket, &QWebSocket::disconnected};

    // Opening is asynchronous; callers poll connected() or closed.
    explicit SpeechClient(const QUrl& url) { socket.open(url); }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    // i must be below messages.size(). A frame that is not a JSON object gives an empty object.
    QJsonObject message(qsizetype i) const {
        return QJsonDocument::fromJson(messages.at(i).first().toString().toUtf8()).object();
    }
};

}  // namespace

// Private slots run in declaration order and share state. initTestCase starts one provider, with
// bob and a first account, and one server. accountsAndSignIn sets Alice's token and sub, which
// endpointsPersistAcrossRestart, refusedIdentity, malformedBodies, clientGoneBeforeTheAnswer,
// speechStreamLimits and killedMidWrite use. Slots such as expiredToken start their own provider
// and server in their own temporary folders.
class TestLocalStack : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Held by pointer because it can only be built in initTestCase, after m_dir is known to be
    // valid and gives its path.
    std::unique_ptr<LocalIdp> m_idp;
    // Restarted several times on the same dataDir(), so each new process opens the same SQLite
    // file.
    ServerProcess m_server;
    QNetworkAccessManager m_http;
    // m_alice is the provider's first account. Its token and sub stay empty until
    // accountsAndSignIn runs.
    QString m_alice, m_aliceToken, m_aliceRefresh, m_aliceSub;
    QString m_bobToken, m_bobSub;

    // Content-Type and Authorization are added only when non-empty. An empty token therefore sends
    // no Authorization header at all, which the "no bearer" rows rely on.
    HttpResult call(const QByteArray& verb, const QString& path, const QByteArray& body,
                    const QByteArray& contentType, const QString& token) {
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!contentType.isEmpty()) headers.append({"Content-Type", contentType});
        if (!token.isEmpty()) headers.append({"Authorization", "Bearer " + token.toUtf8()});
        return httpRequest(m_http, verb, m_server.url(path), body, headers);
    }
    HttpResult postJson(const QString& path, const QJsonObject& body, const QString& token) {
        return call("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json",
                    token);
    }
    HttpResult postForm(const QString& path, const QByteArray& body, const QString& token) {
        return call("POST", path, body, "application/x-www-form-urlencoded; charset=utf-8", token);
    }
    // Asks the provider's userinfo endpoint who the token belongs to and returns its "sub" claim.
    // A refused token gives an empty string, since object() then yields an empty object.
    QString subOf(const QString& token) {
        return object(httpRequest(m_http, "GET", m_idp->userInfoUrl(), {},
                                  {{"Authorization", "Bearer " + token.toUtf8()}}))
            .value(u"sub")
            .toString();
    }
    // The same path on every start, so a restarted server finds the earlier server.sqlite.
    QString dataDir() const { return m_dir.filePath(QStringLiteral("server")); }
    // A token cache of 0 seconds is the setting the expiredToken rows call "no cache". Tests that
    // swap or refresh tokens therefore see the provider's current answer.
    bool startServer() {
        return m_server.start(dataDir(), m_idp->userInfoUrl(),
                              {QStringLiteral("--token-cache-seconds"), QStringLiteral("0")});
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_idp = std::make_unique<LocalIdp>(m_dir.filePath(QStringLiteral("idp")));
        // bob is added before the first start. The provider's own first account becomes Alice.
        const QString bobPassword = m_idp->addAccount(QStringLiteral("bob"));
        QVERIFY2(!bobPassword.isEmpty(), qPrintable(m_idp->errorText()));
        QVERIFY2(m_idp->start(), qPrintable(m_idp->errorText()));
        // The first account was made by --add-account's run, so this start shows no password.
        QVERIFY(m_idp->password().isEmpty());
        // Only the name is known here. Alice's password is made in accountsAndSignIn by a reset.
        m_alice = m_idp->username();

        const LocalIdp::Tokens bob = m_idp->signIn(QStringLiteral("bob"), bobPassword);
        QVERIFY2(!bob.access.isEmpty(), qPrintable(m_idp->errorText()));
        m_bobToken = bob.access;
        // bob's sub lets later tests check that one user cannot read or write another's data.
        m_bobSub = subOf(m_bobToken);
        QVERIFY(!m_bobSub.isEmpty());
        // Started last because the server needs the provider's userinfo URL.
        QVERIFY2(startServer(), qPrintable(m_server.errorText()));
    }

    // The first account's password exists only as a hash in an owner-only
    // file; a wrong password is refused; sign-ins survive a provider restart.
    void accountsAndSignIn() {
        const QString accounts = m_dir.filePath(QStringLiteral("idp/accounts.json"));
        // The mask strips the owner's read and write bits, so any group or other permission left
        // makes the result non-empty and fails the compare.
        QCOMPARE(QFile::permissions(accounts) &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFileDevice::Permissions());

        // Stops the provider, runs a separate node process with --reset-password on the same data
        // folder, and reads the new password from the JSON it prints. A failed or silent run gives
        // an empty string, which the size check below rejects.
        const QString password = [&] {
            m_idp->stop();
            QProcess reset;
            reset.start(QStringLiteral("node"),
                        {LocalIdp::idpDir() + QStringLiteral("/server.mjs"), QStringLiteral("--data-dir"),
                         m_dir.filePath(QStringLiteral("idp")), QStringLiteral("--reset-password")});
            reset.waitForFinished(30000);
            return QJsonDocument::fromJson(reset.readAllStandardOutput())
                .object()
                .value(u"password")
                .toString();
        }();
        QVERIFY(password.size() >= 20);
        QFile file(accounts);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        // The plain password must appear nowhere in the file, while a "hash" field must.
        QVERIFY(!stored.contains(password.toUtf8()));
        QVERIFY(stored.contains("\"hash\""));

        // Restarting on the old port keeps the server's userinfo URL valid. The last line of this
        // test handles the case where the provider still moved.
        const QUrl before = m_idp->baseUrl();
        const QStringList samePort{QStringLiteral("--port"), QString::number(before.port())};
        QVERIFY2(m_idp->start(samePort), qPrintable(m_idp->errorText()));
        HttpResult refused;
        // A wrong password must give no tokens; signIn hands back the refused login reply for the
        // checks below.
        QVERIFY(m_idp->signIn(m_alice, QStringLiteral("not-the-password"), &refused).access.isEmpty());
        QCOMPARE(refused.status, 401);
        QVERIFY(refused.body.contains("Wrong user name or password"));

        const LocalIdp::Tokens alice = m_idp->signIn(m_alice, password);
        QVERIFY2(!alice.access.isEmpty(), qPrintable(m_idp->errorText()));
        QVERIFY(!alice.refresh.isEmpty());
        m_aliceToken = alice.access;
        m_aliceSub = subOf(alice.access);
        QVERIFY(!m_aliceSub.isEmpty());
        // Two accounts must never share a sub, or the cross-user checks would prove nothing.
        QVERIFY(m_aliceSub != m_bobSub);

        // Tokens, grants and keys are kept on disk: after a restart the old
        // access token still works and the refresh token still refreshes.
        m_idp->stop();
        QVERIFY2(m_idp->start(samePort), qPrintable(m_idp->errorText()));
        // The access token issued before the restart still maps to the same user.
        QCOMPARE(subOf(m_aliceToken), m_aliceSub);
        const LocalIdp::Tokens refreshed = m_idp->refresh(alice.refresh);
        QVERIFY(!refreshed.access.isEmpty());
        QCOMPARE(subOf(refreshed.access), m_aliceSub);
        // Later tests use the refreshed token, since it is the newest one the provider issued.
        m_aliceToken = refreshed.access;
        m_aliceRefresh = refreshed.refresh;
        if (m_idp->baseUrl() != before) QVERIFY(startServer());  // the provider moved: point the server at it
    }

    // Every endpoint the app calls, then the same answers after a restart.
    void endpointsPersistAcrossRestart() {
        // Relies on accountsAndSignIn having run first.
        QVERIFY(!m_aliceToken.isEmpty());
        const QString& sub = m_aliceSub;
        const QString& token = m_aliceToken;

        QCOMPARE(httpRequest(m_http, "GET", m_server.url(QStringLiteral("/"))).status, 200);
        // "Tap to manage" on the local service: a page of its own that says nothing is billed.
        const HttpResult billing = httpRequest(m_http, "GET", m_server.url(QStringLiteral("/Billing")));
        QCOMPARE(billing.status, 200);
        QVERIFY(billing.body.contains("<style>"));
        QVERIFY(billing.body.contains("not billed"));

        // The email is empty and the name carries non-ASCII UTF-8 bytes, percent-encoded as a form
        // would send them.
        const QByteArray userForm =
            "authentikId=" + QUrl::toPercentEncoding(sub) + "&email=&name=Alice%20%C3%9C";
        HttpResult reply = postForm(QStringLiteral("/api/users"), userForm, token);
        QCOMPARE(reply.status, 200);
        // The default of true makes a missing IsError fail the compare, not pass it.
        QCOMPARE(object(reply).value(u"IsError").toBool(true), false);

        reply = postJson(QStringLiteral("/api/users/userdata"), {{"subid", sub}}, token);
        QCOMPARE(reply.status, 200);
        QJsonObject subData = object(reply).value(u"subData").toObject();
        // A new user starts with 360000 seconds (100 hours) allowed and nothing used.
        QCOMPARE(subData.value(u"maxAllowedSeconds").toInteger(), 360000);
        QCOMPARE(subData.value(u"currentMonthUsageSeconds").toInteger(), 0);

        reply = postForm(QStringLiteral("/api/auth/quillon-key"),
                         "authID=" + QUrl::toPercentEncoding(sub) + "&isNotSaved=true", token);
        QCOMPARE(reply.status, 200);
        const QString key = object(reply).value(u"api_key").toString();
        // Keys shorter than 32 characters fail; speech streams use this key.
        QVERIFY(key.size() >= 32);

        reply = postForm(QStringLiteral("/api/audio/token"),
                         "token=" + QUrl::toPercentEncoding(key) +
                             "&tokenText=" + QUrl::toPercentEncoding(R"({"text":"Hi","is_final":true})") +
                             "&authID=" + QUrl::toPercentEncoding(sub),
                         token);
        QCOMPARE(reply.status, 200);

        // A retried report of the same dictation replaces the first.
        for (int seconds : {60, 61}) {
            // Both reports carry the same key. The history later shows one session of 61 seconds,
            // not two totalling 121.
            reply = postJson(QStringLiteral("/api/audio/saveDuration"),
                             {{"token", key}, {"authID", sub}, {"durationSeconds", seconds}}, token);
            QCOMPARE(reply.status, 200);
        }
        reply = postJson(QStringLiteral("/api/users/desktop-preferences/get"), {{"subid", sub}}, token);
        QCOMPARE(reply.status, 200);
        // Before any save the reply has no Preferences field at all.
        QVERIFY(!object(reply).contains(u"Preferences"));
        // updatedAt is sent as null. The server fills it, and the check below wants a UTC
        // timestamp ending in Z.
        reply = postJson(QStringLiteral("/api/users/desktop-preferences/save"),
                         {{"subid", sub},
                          {"languageHints", QJsonArray{"en", "de"}},
                          {"contextTerms", QJsonArray{"Kubernetes", "Zoë"}},
                          {"updatedAt", QJsonValue()}},
                         token);
        QCOMPARE(reply.status, 200);
        // Kept so that both rounds below can compare the stored preferences with exactly what the
        // save returned.
        const QJsonObject saved = object(reply).value(u"Preferences").toObject();
        QVERIFY(saved.value(u"updatedAt").toString().endsWith(u'Z'));

        reply = call("GET", QStringLiteral("/api/postprocess/modes"), {}, {}, token);
        QCOMPARE(reply.status, 200);
        // No modes are offered, so running any mode gives 404 with an error body.
        QCOMPARE(object(reply).value(u"modes").toArray().size(), 0);
        reply = postJson(QStringLiteral("/api/postprocess/run"),
                         {{"subId", sub}, {"modeId", "translate"}, {"transcript", "hello"}}, token);
        QCOMPARE(reply.status, 404);
        QCOMPARE(object(reply).value(u"IsError").toBool(), true);

        // Round 0 checks the running process and round 1 a new one on the same file. Identical
        // expectations in both show the data came from disk.
        for (int round = 0; round < 2; ++round) {
            if (round == 1) QVERIFY(startServer());  // a new process on the same file
            reply = postJson(QStringLiteral("/api/transcripts/usage-history"), {{"subid", sub}}, token);
            QCOMPARE(reply.status, 200);
            const QJsonArray sessions = object(reply).value(u"sessions").toArray();
            QCOMPARE(sessions.size(), 1);
            QCOMPARE(sessions[0].toObject().value(u"durationSeconds").toInteger(), 61);
            QVERIFY(QDateTime::fromString(sessions[0].toObject().value(u"date").toString(), Qt::ISODateWithMs)
                        .isValid());

            reply = postJson(QStringLiteral("/api/users/userdata"), {{"subid", sub}}, token);
            // Usage is 61, the replacing report, not 60 + 61.
            QCOMPARE(
                object(reply).value(u"subData").toObject().value(u"currentMonthUsageSeconds").toInteger(),
                61);

            reply = postJson(QStringLiteral("/api/users/desktop-preferences/get"), {{"subid", sub}}, token);
            QCOMPARE(object(reply).value(u"Preferences").toObject(), saved);

            // Bob sees none of it.
            reply =
                postJson(QStringLiteral("/api/transcripts/usage-history"), {{"subid", m_bobSub}}, m_bobToken);
            QCOMPARE(reply.status, 200);
            // Bob's own history is empty, so Alice's session is not shown to him.
            QCOMPARE(object(reply).value(u"sessions").toArray().size(), 0);
        }
        // The mask keeps only group and other bits, so the SQLite file must be readable and
        // writable by its owner alone.
        QCOMPARE(QFile::permissions(QDir(dataDir()).filePath(QStringLiteral("server.sqlite"))) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFileDevice::Permissions());
    }

    // "who" picks the token to send and "path" the endpoint. Every row targets Alice's sub.
    void refusedIdentity_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("path");
        QTest::newRow("no bearer, JSON") << "none"
                                         << "/api/users/userdata";
        QTest::newRow("no bearer, form") << "none"
                                         << "/api/auth/quillon-key";
        QTest::newRow("unknown token") << "garbage"
                                       << "/api/users/userdata";
        QTest::newRow("malformed token") << "malformed"
                                         << "/api/users/userdata";
        QTest::newRow("another user's token, JSON") << "bob"
                                                    << "/api/transcripts/usage-history";
        QTest::newRow("another user's token, form") << "bob"
                                                    << "/api/auth/quillon-key";
        QTest::newRow("another user's token, preferences") << "bob"
                                                           << "/api/users/desktop-preferences/save";
    }
    void refusedIdentity() {
        QFETCH(QString, who);
        QFETCH(QString, path);
        // "none" maps to an empty token, so call() sends no header. "bob" is a valid token for the
        // wrong user.
        const QString token = who == u"bob"         ? m_bobToken
                              : who == u"garbage"   ? QStringLiteral("not-a-token")
                              : who == u"malformed" ? QStringLiteral("not a \"token\" at all")
                                                    : QString();
        HttpResult reply;
        // The key endpoint takes a form and the rest take JSON. The JSON carries empty lists so
        // the preferences row is well formed, leaving identity as the only thing wrong.
        if (path.endsWith(u"quillon-key")) {
            reply = postForm(path, "authID=" + QUrl::toPercentEncoding(m_aliceSub), token);
        } else {
            reply = postJson(
                path,
                {{"subid", m_aliceSub}, {"languageHints", QJsonArray()}, {"contextTerms", QJsonArray()}},
                token);
        }
        // Every row must be refused with 401 and an error object that names a reason.
        QCOMPARE(reply.status, 401);
        QCOMPARE(object(reply).value(u"IsError").toBool(), true);
        QVERIFY(!object(reply).value(u"Error").toString().isEmpty());
    }

    void malformedBodies_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        const QByteArray json = "application/json";
        QTest::newRow("not JSON") << "/api/users/userdata" << json << QByteArray("{\"subid\": ");
        QTest::newRow("JSON list") << "/api/transcripts/usage-history" << json << QByteArray("[]");
        // A type that only starts like application/json must still be refused as not JSON.
        QTest::newRow("a JSON look-alike type")
            << "/api/users/userdata" << QByteArray("application/jsonx") << QByteArray("{\"subid\":\"SUB\"}");
        QTest::newRow("form where JSON belongs")
            << "/api/users/userdata" << QByteArray("application/x-www-form-urlencoded")
            << QByteArray("subid=SUB");
        QTest::newRow("identity missing") << "/api/users/desktop-preferences/get" << json << QByteArray("{}");
        QTest::newRow("identity not text") << "/api/users/userdata" << json << QByteArray("{\"subid\": 7}");
        QTest::newRow("hints not a list")
            << "/api/users/desktop-preferences/save" << json
            << QByteArray(R"({"subid":"SUB","languageHints":"en","contextTerms":[]})");
        QTest::newRow("terms with a number")
            << "/api/users/desktop-preferences/save" << json
            << QByteArray(R"({"subid":"SUB","languageHints":[],"contextTerms":[1]})");
        QTest::newRow("duration as text")
            << "/api/audio/saveDuration" << json
            << QByteArray(R"({"authID":"SUB","token":"k","durationSeconds":"61"})");
        QTest::newRow("negative duration")
            << "/api/audio/saveDuration" << json
            << QByteArray(R"({"authID":"SUB","token":"k","durationSeconds":-1})");
        QTest::newRow("fractional duration")
            << "/api/audio/saveDuration" << json
            << QByteArray(R"({"authID":"SUB","token":"k","durationSeconds":1.5})");
        QTest::newRow("token report without token")
            << "/api/audio/token" << QByteArray("application/x-www-form-urlencoded")
            << QByteArray("authID=SUB&tokenText=%7B%7D");
        QTest::newRow("run without transcript")
            << "/api/postprocess/run" << json << QByteArray(R"({"subId":"SUB","modeId":"m"})");
    }
    void malformedBodies() {
        QFETCH(QString, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        // SUB stands in for Alice's real sub, so {"subid":"SUB"} becomes her actual identity and
        // only the defect the row names remains.
        body.replace("SUB", m_aliceSub.toUtf8());
        // Always Alice's valid token, so the expected 400 comes from the body, not from identity.
        const HttpResult reply = call("POST", path, body, contentType, m_aliceToken);
        QCOMPARE(reply.status, 400);
        QCOMPARE(object(reply).value(u"IsError").toBool(), true);
        QVERIFY(!object(reply).value(u"Error").toString().isEmpty());
    }

    // An access token past its lifetime is refused; the refreshed one works.
    // However long the server may keep answers, never past the token's life.
    void expiredToken_data() {
        // Passed straight to --token-cache-seconds.
        QTest::addColumn<QString>("cacheSeconds");
        QTest::newRow("no cache") << "0";
        QTest::newRow("a cache longer than the token lives") << "60";
    }
    void expiredToken() {
        QFETCH(QString, cacheSeconds);
        QTemporaryDir dir;
        // Its own provider in its own folder, so the 2-second token lifetime does not affect the
        // shared provider.
        LocalIdp shortLived(dir.filePath(QStringLiteral("idp")));
        QVERIFY2(shortLived.start({QStringLiteral("--access-token-ttl"), QStringLiteral("2")}),
                 qPrintable(shortLived.errorText()));
        // This provider made its first account at this start, so password() holds it.
        const LocalIdp::Tokens tokens = shortLived.signIn(shortLived.username(), shortLived.password());
        QVERIFY2(!tokens.access.isEmpty(), qPrintable(shortLived.errorText()));
        ServerProcess server;
        // The server is started with the row's cache length.
        QVERIFY(server.start(dir.filePath(QStringLiteral("server")), shortLived.userInfoUrl(),
                             {QStringLiteral("--token-cache-seconds"), cacheSeconds}));
        const QString sub = object(httpRequest(m_http, "GET", shortLived.userInfoUrl(), {},
                                               {{"Authorization", "Bearer " + tokens.access.toUtf8()}}))
                                .value(u"sub")
                                .toString();
        // Returns only the HTTP status of a userdata request made with the given token.
        const auto userData = [&](const QString& token) {
            return httpRequest(
                       m_http, "POST", server.url(QStringLiteral("/api/users/userdata")),
                       QJsonDocument(QJsonObject{{"subid", sub}}).toJson(),
                       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token.toUtf8()}})
                .status;
        };
        QCOMPARE(userData(tokens.access), 200);
        // 3 seconds is longer than the 2-second lifetime. In the 60-second row a 401 therefore
        // shows that the cached answer did not outlive the token.
        QTest::qWait(3000);
        QCOMPARE(userData(tokens.access), 401);
        // A token refreshed after expiry is accepted at once.
        QCOMPARE(userData(shortLived.refresh(tokens.refresh).access), 200);
    }

    // Clients that hang up while the server asks the provider who they are
    // leave nothing behind that could crash it.
    void clientGoneBeforeTheAnswer() {
        // Compact JSON, so Content-Length below matches the bytes sent.
        const QByteArray body =
            QJsonDocument(QJsonObject{{"subid", m_aliceSub}}).toJson(QJsonDocument::Compact);
        // Twenty connections, each sending a complete request and then vanishing.
        for (int i = 0; i < 20; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(m_server.url().port()));
            QVERIFY(socket.waitForConnected(5000));
            // A full HTTP/1.1 request written by hand with an exact Content-Length, so the server
            // has everything it needs to start the identity lookup.
            socket.write(
                "POST /api/transcripts/usage-history HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Content-Type: application/json\r\nAuthorization: Bearer " +
                m_aliceToken.toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\n\r\n" + body);
            QVERIFY(socket.waitForBytesWritten(5000));
            // abort() drops the connection at once, without waiting for the reply the server is
            // still preparing.
            socket.abort();
        }
        QTest::qWait(500);  // the lookups come back to sockets that are gone
        const HttpResult reply =
            postJson(QStringLiteral("/api/transcripts/usage-history"), {{"subid", m_aliceSub}}, m_aliceToken);
        // The server still answers normally after the lookups completed for gone clients.
        QCOMPARE(reply.status, 200);
    }

    // The speech socket answers a stream it will not serve (a key it never
    // issued, or no recognition in this build) with an error message, then
    // closes; other paths are refused.
    void speechSocketAnswersWithErrors() {
        QWebSocket socket;
        QSignalSpy messages(&socket, &QWebSocket::textMessageReceived);
        QSignalSpy closed(&socket, &QWebSocket::disconnected);
        QNetworkRequest request(m_server.speechUrl());
        // A key the server never issued.
        request.setRawHeader("Authorization", "Bearer not-a-key");
        socket.open(request);
        // Proceeds whether the socket connected or was already closed; the checks below expect an
        // error message either way.
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::ConnectedState || closed.size() > 0,
                                 10000);
        socket.sendTextMessage(
            QStringLiteral(R"({"api_key":"not-a-key","model":"stt-rt-preview","audio_format":"s16le",)"
                           R"("num_channels":1,"sample_rate":16000,"language_hints":["en"]})"));
        QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty(), 15000);
        const QJsonObject error =
            QJsonDocument::fromJson(messages.first().first().toString().toUtf8()).object();
        // The first message carries an error_code of at least 400 and a non-empty error_message.
        // The raw text is shown on failure.
        QVERIFY2(error.value(u"error_code").toInt() >= 400, qPrintable(messages.first().first().toString()));
        QVERIFY(!error.value(u"error_message").toString().isEmpty());
        // Exactly one close follows the error.
        QTRY_VERIFY_WITH_TIMEOUT(closed.size() == 1, 10000);

        QWebSocket stray;
        QSignalSpy strayClosed(&stray, &QWebSocket::disconnected);
        QUrl elsewhere = m_server.speechUrl();
        // Any path other than the speech path must be refused.
        elsewhere.setPath(QStringLiteral("/other"));
        stray.open(elsewhere);
        QTRY_VERIFY_WITH_TIMEOUT(strayClosed.size() == 1, 10000);
        // Refused with the WebSocket policy-violation close code.
        QCOMPARE(stray.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }

    // The speech socket's limits, set small here: a keyed stream past the
    // maximum is refused with 503 and a freed place serves again; a stream
    // that goes quiet is closed with 408 and a message that says why.
    void speechStreamLimits() {
        ServerProcess limited;
        // A separate server with its own data folder, allowing only 2 streams and closing a stream
        // after 1 second without traffic.
        QVERIFY2(limited.start(m_dir.filePath(QStringLiteral("limited")), m_idp->userInfoUrl(),
                               {QStringLiteral("--max-speech-streams"), QStringLiteral("2"),
                                QStringLiteral("--speech-idle-seconds"), QStringLiteral("1")}),
                 qPrintable(limited.errorText()));
        // Issues a new key for Alice from the limited server; empty if the reply has no api_key.
        const auto issue = [&] {
            const HttpResult keyReply =
                httpRequest(m_http, "POST", limited.url(QStringLiteral("/api/auth/quillon-key")),
                            "authID=" + QUrl::toPercentEncoding(m_aliceSub),
                            {{"Content-Type", "application/x-www-form-urlencoded"},
                             {"Authorization", "Bearer " + m_aliceToken.toUtf8()}});
            return object(keyReply).value(u"api_key").toString();
        };
        const QString firstKey = issue(), secondKey = issue(), thirdKey = issue();
        QVERIFY(!firstKey.isEmpty() && !secondKey.isEmpty() && !thirdKey.isEmpty());

        // Two configured streams hold both places, kept alive by keepalives.
        SpeechClient first(limited.speechUrl());
        // Both clients connect before either configures, so the third stream meets two configured
        // streams.
        SpeechClient second(limited.speechUrl());
        QTRY_VERIFY_WITH_TIMEOUT(first.connected() && second.connected(), 10000);
        second.socket.sendTextMessage(streamConfig(secondKey));
        first.socket.sendTextMessage(streamConfig(firstKey));
        // Lets the timer stop pinging the first stream while the second keeps receiving
        // keepalives.
        bool firstKeptAlive = true;
        QTimer keepalive;
        // second.socket is the context object, so the connection ends if that socket is destroyed.
        connect(&keepalive, &QTimer::timeout, &second.socket, [&] {
            second.socket.sendTextMessage(QStringLiteral(R"({"type":"keepalive"})"));
            if (firstKeptAlive) first.socket.sendTextMessage(QStringLiteral(R"({"type":"keepalive"})"));
        });
        // Every 200 ms, well inside the 1-second idle limit.
        keepalive.start(200);
        SpeechClient refused(limited.speechUrl());
        QTRY_VERIFY_WITH_TIMEOUT(refused.connected(), 10000);
        refused.socket.sendTextMessage(streamConfig(thirdKey));
        QTRY_VERIFY_WITH_TIMEOUT(!refused.messages.isEmpty(), 10000);
        // The third configured stream is refused with 503 and the exact message below, then
        // closed.
        QCOMPARE(refused.message(0).value(u"error_code").toInt(), 503);
        QCOMPARE(refused.message(0).value(u"error_message").toString(),
                 QStringLiteral("Too many simultaneous streams; try again shortly"));
        QTRY_VERIFY_WITH_TIMEOUT(refused.closed.size() == 1, 10000);

        // Configured, then silent: closed for being idle, not before it said so.
        firstKeptAlive = false;
        // Without keepalives the first stream passes the 1-second limit.
        QTRY_VERIFY_WITH_TIMEOUT(first.closed.size() == 1, 15000);
        // Exactly one message, the idle notice, arrives before the close, so the stream was closed
        // only after saying why.
        QCOMPARE(first.messages.size(), 1);
        QCOMPARE(first.message(0).value(u"error_code").toInt(), 408);
        QCOMPARE(first.message(0).value(u"error_message").toString(),
                 QStringLiteral("No audio or keepalive was received for 1 s; the stream is closed"));
        QCOMPARE(first.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);

        // Its place is free again: a new stream is served to the end.
        SpeechClient next(limited.speechUrl());
        // Continues whether it connected or closed; a refusal would show up as an error_code in
        // the checks below.
        QTRY_VERIFY_WITH_TIMEOUT(next.connected() || next.closed.size() > 0, 10000);
        next.socket.sendTextMessage(streamConfig(thirdKey));
        // 3200 zero bytes of s16le mono are 1600 samples, 0.1 s of silence at 16 kHz.
        next.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        // An empty binary frame follows the audio. The wait below expects the last message to
        // carry finished: true.
        next.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(
            !next.messages.isEmpty() && next.message(next.messages.size() - 1).value(u"finished").toBool(),
            20000);
        // No message of the new stream may carry an error_code.
        for (qsizetype i = 0; i < next.messages.size(); ++i)
            QVERIFY2(!next.message(i).contains(u"error_code"),
                     qPrintable(next.messages.at(i).first().toString()));
        // The second stream, kept alive all along, was never closed by the idle limit.
        QCOMPARE(second.closed.size(), 0);
        keepalive.stop();
    }

    // Writes that were answered survive a crash, and the file stays whole.
    void killedMidWrite() {
        // Counts saves answered with 200, which the data after the restart must contain.
        qint64 acknowledged = 0;
        bool killed = false;
        // A single-shot timer fires only while the event loop runs, so the kill lands during one
        // of the requests below.
        QTimer::singleShot(700, this, [&] {
            m_server.kill();
            killed = true;
        });
        // Alice's sessions before the flood, so only new ones are counted afterwards.
        const qint64 before = [&] {
            const HttpResult reply = postJson(QStringLiteral("/api/transcripts/usage-history"),
                                              {{"subid", m_aliceSub}}, m_aliceToken);
            return qint64(object(reply).value(u"sessions").toArray().size());
        }();
        // The loop stops when the kill has happened; 100000 only bounds it.
        for (int i = 0; !killed && i < 100000; ++i) {
            // A distinct key per save makes each a new session. A repeated key would replace the
            // previous one, as the 60/61 check showed.
            const HttpResult reply = postJson(QStringLiteral("/api/audio/saveDuration"),
                                              {{"token", QStringLiteral("crash-%1").arg(i)},
                                               {"authID", m_aliceSub},
                                               {"durationSeconds", 2}},
                                              m_aliceToken);
            // Failed requests, including the one cut off by the kill, are not counted.
            if (reply.status == 200) ++acknowledged;
        }
        QTRY_VERIFY(killed);
        QVERIFY(acknowledged > 0);

        // A new process on the file the killed one was writing.
        QVERIFY(startServer());
        const HttpResult history =
            postJson(QStringLiteral("/api/transcripts/usage-history"), {{"subid", m_aliceSub}}, m_aliceToken);
        const QJsonArray sessions = object(history).value(u"sessions").toArray();
        // Sessions added by the flood, compared with the count of 200 replies.
        const qint64 stored = sessions.size() - before;
        // The one request in flight may or may not have made it, never half of it.
        QVERIFY2(stored == acknowledged || stored == acknowledged + 1,
                 qPrintable(QStringLiteral("%1 stored, %2 acknowledged").arg(stored).arg(acknowledged)));
        // The usage total must equal the sum of all listed durations, so no session is counted
        // without being listed or listed without being counted.
        qint64 total = 0;
        for (const QJsonValue& session : sessions)
            total += session.toObject().value(u"durationSeconds").toInteger();
        const HttpResult data =
            postJson(QStringLiteral("/api/users/userdata"), {{"subid", m_aliceSub}}, m_aliceToken);
        QCOMPARE(object(data).value(u"subData").toObject().value(u"currentMonthUsageSeconds").toInteger(),
                 total);

        {
            // A named connection of its own, opening the SQLite file directly.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(QDir(dataDir()).filePath(QStringLiteral("server.sqlite")));
            QVERIFY(db.open());
            QSqlQuery query(db);
            // SQLite's integrity_check returns a single row "ok" when the file has no corruption.
            QVERIFY(query.exec(QStringLiteral("PRAGMA integrity_check")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("ok"));
            db.close();
        }
        // Runs after the braces have destroyed db and query, so no handle to the connection
        // remains.
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    // An account keeps the scrypt parameters its hash was made with (older or
    // stronger than today's): signing in verifies with those, not the current ones.
    void storedScryptParametersVerify() {
        QTemporaryDir dir;
        // The data folder is the temporary folder itself, so accounts.json lies at its top level.
        LocalIdp idp(dir.path());
        // Added before any start; that run writes accounts.json with dave's hash and salt.
        const QString password = idp.addAccount(QStringLiteral("dave"));
        QVERIFY2(!password.isEmpty(), qPrintable(idp.errorText()));
        // Re-hash dave's password with other parameters, as an older provider would have.
        QProcess node;
        // The script loads accounts.json, finds dave, records scrypt parameters N 1024, r 4, p 2
        // and a 48-byte key on his account, hashes his password with them and his existing salt,
        // and writes the file back.
        node.start(
            QStringLiteral("node"),
            {QStringLiteral("-e"),
             QStringLiteral(
                 "const c=require('crypto'),f=require('fs'),p=process.argv[1],w=process.argv[2];"
                 "const d=JSON.parse(f.readFileSync(p));const a=d.accounts.find(x=>x.username==='dave');"
                 "const s={N:1024,r:4,p:2,keylen:48};a.scrypt=s;"
                 "a.hash=c.scryptSync(w,Buffer.from(a.salt,'base64'),48,{N:1024,r:4,p:2}).toString('base64');"
                 "f.writeFileSync(p,JSON.stringify(d));"),
             dir.filePath(QStringLiteral("accounts.json")), password});
        QVERIFY(node.waitForFinished(30000));
        // A non-zero exit means the file was not rewritten and the test would prove nothing.
        QCOMPARE(node.exitCode(), 0);
        QVERIFY2(idp.start(), qPrintable(idp.errorText()));
        HttpResult refused;
        // A wrong password is still refused, so verification does not accept any password for
        // dave.
        QVERIFY(idp.signIn(QStringLiteral("dave"), QStringLiteral("wrong"), &refused).access.isEmpty());
        QCOMPARE(refused.status, 401);
        // Succeeds only if sign-in uses the parameters stored with dave's account.
        QVERIFY2(!idp.signIn(QStringLiteral("dave"), password).access.isEmpty(), qPrintable(idp.errorText()));
    }

    // A token revoked at the provider is refused by the server at once (its
    // cache keeps no token whose end it cannot know). Sign-ins started and
    // never finished are bounded and never written to disk: a flood of them
    // leaves sign-in working.
    void providerRevocationAndInteractionFlood() {
        // Its own provider and server, so revoking does not affect the shared ones.
        QTemporaryDir dir;
        LocalIdp idp(dir.filePath(QStringLiteral("idp")));
        QVERIFY2(idp.start(), qPrintable(idp.errorText()));
        const LocalIdp::Tokens tokens = idp.signIn(idp.username(), idp.password());
        QVERIFY2(!tokens.access.isEmpty(), qPrintable(idp.errorText()));
        ServerProcess server;  // with its default token cache
        QVERIFY2(server.start(dir.filePath(QStringLiteral("server")), idp.userInfoUrl()),
                 qPrintable(server.errorText()));
        const QString sub = object(httpRequest(m_http, "GET", idp.userInfoUrl(), {},
                                               {{"Authorization", "Bearer " + tokens.access.toUtf8()}}))
                                .value(u"sub")
                                .toString();
        const auto userData = [&] {
            return httpRequest(m_http, "POST", server.url(QStringLiteral("/api/users/userdata")),
                               QJsonDocument(QJsonObject{{"subid", sub}}).toJson(),
                               {{"Content-Type", "application/json"},
                                {"Authorization", "Bearer " + tokens.access.toUtf8()}})
                .status;
        };
        // The first use succeeds and lets the server hold the token in its default cache.
        QCOMPARE(userData(), 200);
        // Revokes at the provider's revoke endpoint with a form post naming the client.
        const HttpResult revoked =
            httpRequest(m_http, "POST", idp.endpoint(QStringLiteral("/application/o/revoke/")),
                        "client_id=quillon-desktop&token=" + QUrl::toPercentEncoding(tokens.access),
                        {{"Content-Type", "application/x-www-form-urlencoded"}});
        QCOMPARE(revoked.status, 200);
        // Refused immediately after revocation, even with the default cache in place.
        QCOMPARE(userData(), 401);

        // The first step of a sign-in with a PKCE S256 challenge, never followed to the login.
        QUrl authorize = idp.endpoint(QStringLiteral("/application/o/authorize/"));
        authorize.setQuery(
            QStringLiteral("client_id=quillon-desktop&redirect_uri=quillon%3A%2F%2Fcallback&"
                           "response_type=code&scope=openid&code_challenge_method=S256&"
                           "code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // 1200 abandoned sign-ins, each answered with a redirect.
        for (int i = 0; i < 1200; ++i) QVERIFY(httpRequest(m_http, "GET", authorize).redirect.isValid());
        // The unfinished sign-ins left no Interaction.json in the provider's store.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("idp/store/Interaction.json"))));
        // A full sign-in still succeeds after the flood.
        QVERIFY2(!idp.signIn(idp.username(), idp.password()).access.isEmpty(), qPrintable(idp.errorText()));
    }
};

// A QCoreApplication with no GUI. Its event loop drives the sockets, timers and QTRY waits above.
QTEST_GUILESS_MAIN(TestLocalStack)
#include "test_local_stack.moc"
