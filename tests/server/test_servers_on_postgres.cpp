// Two quillon-server processes on one PostgreSQL database, as two machines
// behind a load balancer would run: either one may issue a key, carry its
// stream or take its report, and every dictation counts once.
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "tests/server/local_stack.h"
#include "tests/server/postgres_instance.h"
#include "tests/server/speech_client.h"

using servertest::SpeechClient;

namespace {

// A body that is not a JSON object gives an empty object, so later lookups fall back to their
// defaults, such as -1 in usedSeconds.
QJsonObject object(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object();
}

}  // namespace

// Runs two server processes, each with its own data folder, against one PostgreSQL database, and
// checks that keys, streams and reports handled by either server give the same usage totals on
// both.
class TestServersOnPostgres : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // m_postgres is started in initTestCase; m_database is the URL of the single database both
    // servers are pointed at.
    PostgresInstance m_postgres;
    QString m_database;
    std::unique_ptr<LocalIdp> m_idp;
    QNetworkAccessManager m_http;
    QString m_token, m_sub;
    // Started in initTestCase and terminated in cleanupTestCase, so every test sees the usage left
    // by the tests before it.
    ServerProcess m_servers[2];

    // Every call carries alice's bearer token; the 30 s transfer timeout makes a request that gets
    // no data fail rather than wait for ever.
    QNetworkRequest apiRequest(ServerProcess& server, const QString& path, const QByteArray& type) {
        QNetworkRequest request(server.url(path));
        request.setTransferTimeout(30000);
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        return request;
    }
    // All at once, each to the server given; their statuses and bodies in order.
    QList<HttpResult> postAll(
        const QList<std::tuple<ServerProcess*, QString, QByteArray, QByteArray>>& calls) {
        // Every request is sent before any is awaited, so they run at the same time; the replies
        // are then collected in the order the calls were given.
        QList<QNetworkReply*> replies;
        for (const auto& [server, path, type, body] : calls)
            replies << m_http.post(apiRequest(*server, path, type), body);
        QList<HttpResult> results;
        for (QNetworkReply* reply : std::as_const(replies)) {
            // A reply that has already finished will not emit finished again, so waiting on it
            // would never return.
            if (!reply->isFinished()) {
                QEventLoop loop;
                connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
                loop.exec();
            }
            // The third field of HttpResult is left empty; a reply with no HTTP answer gives
            // status 0.
            results.append(
                {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), {}});
            // Deferred deletion, because the reply is still in use within this loop.
            reply->deleteLater();
        }
        return results;
    }
    // The same form that the TLS test sends to ask for a key.
    std::tuple<ServerProcess*, QString, QByteArray, QByteArray> keyCall(ServerProcess& server) {
        return {&server, QStringLiteral("/api/auth/quillon-key"), "application/x-www-form-urlencoded",
                "authID=" + QUrl::toPercentEncoding(m_sub)};
    }
    // Reports a dictation length for a key; nothing here checks that the key was issued, so the
    // tests can also report keys no server gave out.
    std::tuple<ServerProcess*, QString, QByteArray, QByteArray> reportCall(ServerProcess& server,
                                                                           const QString& key, int seconds) {
        return {&server, QStringLiteral("/api/audio/saveDuration"), "application/json",
                QJsonDocument(QJsonObject{{"token", key}, {"authID", m_sub}, {"durationSeconds", seconds}})
                    .toJson()};
    }
    std::tuple<ServerProcess*, QString, QByteArray, QByteArray> usageCall(ServerProcess& server) {
        return {&server, QStringLiteral("/api/users/userdata"), "application/json",
                QJsonDocument(QJsonObject{{"subid", m_sub}}).toJson()};
    }
    // Gives -1 when the reply lacks subData or the current month's usage, so a failed request
    // cannot match a real total.
    qint64 usedSeconds(ServerProcess& server) {
        return object(postAll({usageCall(server)}).value(0).body)
            .value(u"subData")
            .toObject()
            .value(u"currentMonthUsageSeconds")
            .toInteger(-1);
    }
    // Gives 0 when the reply has no sessions array.
    int sessionCount(ServerProcess& server) {
        return int(
            object(postAll({{&server, QStringLiteral("/api/transcripts/usage-history"), "application/json",
                             QJsonDocument(QJsonObject{{"subid", m_sub}}).toJson()}})
                       .value(0)
                       .body)
                .value(u"sessions")
                .toArray()
                .size());
    }

private slots:
    // The database must exist before the servers start, and the identity provider must be running
    // before sign-in, because both servers are given its userinfo URL.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_postgres.start(), qPrintable(m_postgres.errorText()));
        m_database = m_postgres.createDatabase(QStringLiteral("quillon"));
        QVERIFY2(!m_database.isEmpty(), qPrintable(m_postgres.errorText()));
        m_idp = std::make_unique<LocalIdp>(m_dir.filePath(QStringLiteral("idp")));
        const QString password = m_idp->addAccount(QStringLiteral("alice"));
        QVERIFY2(!password.isEmpty(), qPrintable(m_idp->errorText()));
        QVERIFY2(m_idp->start(), qPrintable(m_idp->errorText()));
        m_token = m_idp->signIn(QStringLiteral("alice"), password).access;
        QVERIFY2(!m_token.isEmpty(), qPrintable(m_idp->errorText()));
        m_sub = object(httpRequest(m_http, "GET", m_idp->userInfoUrl(), {},
                                   {{"Authorization", "Bearer " + m_token.toUtf8()}})
                           .body)
                    .value(u"sub")
                    .toString();
        QVERIFY(!m_sub.isEmpty());
        // The two servers differ only in their data folder; they share the same database URL.
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(m_servers[i].start(m_dir.filePath(QStringLiteral("server-%1").arg(i)),
                                        m_idp->userInfoUrl(), {QStringLiteral("--database"), m_database}),
                     qPrintable(m_servers[i].errorText()));
        }
    }
    void cleanupTestCase() {
        for (ServerProcess& server : m_servers) server.terminate();
        m_postgres.stop();
    }

    // A key from one server opens a stream on the other; the measured audio
    // and the app's report (to the first) make one session, counted once,
    // the same on both.
    void keyFromOneStreamsOnTheOther() {
        // The key comes from server 0 and the stream goes to server 1, so server 1 can only
        // recognise the key through the shared database.
        const HttpResult issued = postAll({keyCall(m_servers[0])}).value(0);
        QCOMPARE(issued.status, 200);
        const QString key = object(issued.body).value(u"api_key").toString();
        QVERIFY(!key.isEmpty());

        SpeechClient client(m_servers[1].speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
        client.socket.sendTextMessage(servertest::streamConfig(key));
        // Thirty chunks of 3200 zero bytes, then an empty message, after which the test waits for
        // the stream to finish.
        for (int i = 0; i < 30; ++i) client.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        client.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(client.finished(), 30000);
        QCOMPARE(client.errorCode(), 0);
        // Waits until the socket has closed once before sending the report that follows.
        QTRY_VERIFY_WITH_TIMEOUT(client.closed.size() == 1, 15000);

        // The app's report of 0 goes to the other server; the totals expected below are 3 seconds
        // and one session, so the 0 did not replace the measured audio.
        QCOMPARE(postAll({reportCall(m_servers[0], key, 0)}).value(0).status, 200);
        for (ServerProcess& server : m_servers) {
            QCOMPARE(usedSeconds(server), 3);
            QCOMPARE(sessionCount(server), 1);
        }
    }

    // 40 keys asked of both servers at once are all issued and all distinct;
    // each reported to both servers (a retry through the balancer) adds its
    // seconds once.
    void concurrentKeysAndReportsCountOnce() {
        // Earlier tests left usage in the same database, so the totals are checked against these
        // starting values.
        const qint64 before = usedSeconds(m_servers[0]);
        const int sessionsBefore = sessionCount(m_servers[0]);
        constexpr int kKeys = 40;
        QList<std::tuple<ServerProcess*, QString, QByteArray, QByteArray>> asks;
        // Even calls go to server 0 and odd ones to server 1, all at once.
        for (int i = 0; i < kKeys; ++i) asks << keyCall(m_servers[i % 2]);
        QSet<QString> keys;
        for (const HttpResult& result : postAll(asks)) {
            QCOMPARE(result.status, 200);
            keys.insert(object(result.body).value(u"api_key").toString());
        }
        // Forty distinct strings in the set show that no key was handed out twice, even across the
        // two servers.
        QCOMPARE(keys.size(), kKeys);

        QList<std::tuple<ServerProcess*, QString, QByteArray, QByteArray>> reports;
        int i = 0;
        for (const QString& key : std::as_const(keys)) {
            // Each key is reported with 2 s to one server and again to the other, with a usage
            // query mixed in among the writes.
            reports << reportCall(m_servers[i % 2], key, 2) << reportCall(m_servers[(i + 1) % 2], key, 2)
                    << usageCall(m_servers[i % 2]);
            ++i;
        }
        // Keys neither server issued (from before a database move, say), each
        // reported to both at once: one session each all the same.
        constexpr int kUnknown = 10;
        // With 10 unknown keys at 1 s each, the totals should rise by 2 × 40 + 10 = 90 seconds and
        // by 40 + 10 = 50 sessions.
        for (int j = 0; j < kUnknown; ++j) {
            const QString key = QStringLiteral("unissued-%1").arg(j);
            reports << reportCall(m_servers[0], key, 1) << reportCall(m_servers[1], key, 1);
        }
        // Sent all at once, so reports of the same key to both servers can overlap.
        for (const HttpResult& result : postAll(reports)) QCOMPARE(result.status, 200);
        for (ServerProcess& server : m_servers) {
            // Both servers must read the same totals from the shared database.
            QCOMPARE(usedSeconds(server), before + 2 * kKeys + kUnknown);
            QCOMPARE(sessionCount(server), sessionsBefore + kKeys + kUnknown);
        }
    }

    // A database that keeps a request waiting (a lock held elsewhere here)
    // holds up that request only: the server goes on answering what needs no
    // query and accepting streams, and the held request completes after.
    void slowDatabaseStallsOnlyItsRequest() {
        // The connection details come from the same URL the servers use; no password is set.
        const QUrl url(m_database);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("locker"));
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
        QVERIFY(db.open());
        QSqlQuery locker(db);
        // The lock is held inside an open transaction until the rollback below, so any query on
        // usage_sessions waits until then.
        QVERIFY(locker.exec(QStringLiteral("BEGIN")));
        QVERIFY(locker.exec(QStringLiteral("LOCK TABLE usage_sessions IN ACCESS EXCLUSIVE MODE")));

        // Asking for a key touches usage_sessions, so this request waits on the lock.
        QNetworkReply* held = m_http.post(apiRequest(m_servers[0], QStringLiteral("/api/auth/quillon-key"),
                                                     "application/x-www-form-urlencoded"),
                                          "authID=" + QUrl::toPercentEncoding(m_sub));
        // Sent without a bearer token; the expected 401 comes back while the held request is still
        // waiting.
        QNetworkRequest anonymous(m_servers[0].url(QStringLiteral("/api/users/userdata")));
        anonymous.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* refused = m_http.post(anonymous, "{}");
        QTRY_VERIFY_WITH_TIMEOUT(refused->isFinished(), 10000);
        QCOMPARE(refused->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
        // The stream connects with a made-up key, so accepting a connection does not wait on the
        // lock.
        SpeechClient client(m_servers[0].speechUrl(), QStringLiteral("any"));
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
        // Still pending here shows that the lock, not a failure, is what holds this request back.
        QVERIFY(!held->isFinished());

        QVERIFY(locker.exec(QStringLiteral("ROLLBACK")));
        QTRY_VERIFY_WITH_TIMEOUT(held->isFinished(), 15000);
        // Once the lock is released, the held request is expected to finish with status 200.
        QCOMPARE(held->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        held->deleteLater();
        refused->deleteLater();
        // The query and the database handle are released first, because Qt warns when a connection
        // that is still in use is removed.
        locker = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    }
};

QTEST_GUILESS_MAIN(TestServersOnPostgres)
#include "test_servers_on_postgres.moc"
