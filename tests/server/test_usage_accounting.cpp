// What a dictation counts, measured by quillon-server on the key's own
// stream: not what the client says, not another session, not past the
// allowance, and not lost when the server is stopped mid-stream.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <memory>

#include "tests/server/local_stack.h"
#include "tests/server/speech_client.h"

namespace {

QJsonObject object(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object();
}

using servertest::SpeechClient;
using servertest::streamConfig;

}  // namespace

class TestUsageAccounting : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<LocalIdp> m_idp;
    QNetworkAccessManager m_http;
    QString m_token, m_sub;
    int m_servers = 0;

    HttpResult call(ServerProcess& server, const QString& path, const QByteArray& body,
                    const QByteArray& type) {
        return httpRequest(m_http, "POST", server.url(path), body,
                           {{"Content-Type", type}, {"Authorization", "Bearer " + m_token.toUtf8()}});
    }
    HttpResult issueKey(ServerProcess& server) {
        return call(server, QStringLiteral("/api/auth/quillon-key"),
                    "authID=" + QUrl::toPercentEncoding(m_sub), "application/x-www-form-urlencoded");
    }
    QString keyOf(ServerProcess& server) {
        return object(issueKey(server).body).value(u"api_key").toString();
    }
    qint64 usedSeconds(ServerProcess& server) {
        const QByteArray body = QJsonDocument(QJsonObject{{"subid", m_sub}}).toJson();
        return object(call(server, QStringLiteral("/api/users/userdata"), body, "application/json").body)
            .value(u"subData")
            .toObject()
            .value(u"currentMonthUsageSeconds")
            .toInteger(-1);
    }
    QJsonArray sessions(ServerProcess& server) {
        const QByteArray body = QJsonDocument(QJsonObject{{"subid", m_sub}}).toJson();
        return object(call(server, QStringLiteral("/api/transcripts/usage-history"), body, "application/json")
                          .body)
            .value(u"sessions")
            .toArray();
    }
    void reportDuration(ServerProcess& server, const QString& key, int seconds) {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"token", key}, {"authID", m_sub}, {"durationSeconds", seconds}})
                .toJson();
        QCOMPARE(call(server, QStringLiteral("/api/audio/saveDuration"), body, "application/json").status,
                 200);
    }
    QString newDataDir() { return m_dir.filePath(QStringLiteral("server-%1").arg(++m_servers)); }
    // A whole stream: configuration, `seconds` of silence in 0.1 s frames, end.
    void stream(ServerProcess& server, const QString& key, double seconds) {
        SpeechClient client(server.speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
        client.socket.sendTextMessage(streamConfig(key));
        for (int i = 0; i < int(seconds * 10); ++i) client.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        client.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(client.finished(), 60000);
        QCOMPARE(client.errorCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.closed.size() == 1, 15000);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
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
    }

    // The audio measured on a key's stream is what its session counts: the
    // client reporting 0 afterwards changes nothing.
    void reportedZeroKeepsTheMeasurement() {
        ServerProcess server;
        QVERIFY2(server.start(newDataDir(), m_idp->userInfoUrl()), qPrintable(server.errorText()));
        const QString key = keyOf(server);
        QVERIFY(!key.isEmpty());
        stream(server, key, 3);
        reportDuration(server, key, 0);
        QCOMPARE(usedSeconds(server), 3);
        QCOMPARE(sessions(server).size(), 1);
    }

    // With two keys issued, the audio goes to the key that carried it, not to
    // the newer one: the honest report for it then counts it once, not twice.
    void usageLandsOnTheKeyThatStreamed() {
        ServerProcess server;
        QVERIFY2(server.start(newDataDir(), m_idp->userInfoUrl()), qPrintable(server.errorText()));
        const QString first = keyOf(server);
        const QString second = keyOf(server);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        stream(server, first, 3);
        reportDuration(server, first, 3);
        QCOMPARE(usedSeconds(server), 3);
        const QJsonArray rows = sessions(server);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].toObject().value(u"durationSeconds").toInt(), 3);
    }

    // A format declared wider than what is really sent (48 kHz stereo for
    // 16 kHz mono, a sixth of the bytes per second) does not shrink a stream
    // sent at its real pace.
    void declaredFormatDoesNotShrinkRealTime() {
        ServerProcess server;
        QVERIFY2(server.start(newDataDir(), m_idp->userInfoUrl()), qPrintable(server.errorText()));
        const QString key = keyOf(server);
        SpeechClient client(server.speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
        client.socket.sendTextMessage(streamConfig(key, 48000, 2));
        for (int i = 0; i < 30; ++i) {  // 3 s of 16 kHz mono, as it would be recorded
            client.socket.sendBinaryMessage(QByteArray(3200, '\0'));
            QTest::qWait(100);
        }
        client.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(client.closed.size() == 1, 60000);
        QVERIFY2(usedSeconds(server) >= 2, qPrintable(QString::number(usedSeconds(server))));
    }

    // The allowance holds when a key is asked for and while a stream runs.
    void allowanceEnforced_data() {
        QTest::addColumn<int>("allowance");
        QTest::addColumn<int>("keyStatus");
        QTest::addColumn<int>("streamError");
        QTest::addColumn<int>("counted");
        QTest::newRow("nothing allowed: no key") << 0 << 402 << 0 << 0;
        QTest::newRow("2 s allowed: the stream ends there") << 2 << 200 << 402 << 2;
        QTest::newRow("no limit") << -1 << 200 << 0 << 5;
    }
    void allowanceEnforced() {
        QFETCH(int, allowance);
        QFETCH(int, keyStatus);
        QFETCH(int, streamError);
        QFETCH(int, counted);
        ServerProcess server;
        QVERIFY2(server.start(newDataDir(), m_idp->userInfoUrl(),
                              {QStringLiteral("--allowance-seconds"), QString::number(allowance)}),
                 qPrintable(server.errorText()));
        const HttpResult reply = issueKey(server);
        QCOMPARE(reply.status, keyStatus);
        if (keyStatus != 200) {
            QCOMPARE(object(reply.body).value(u"IsError").toBool(), true);
            return;
        }
        const QString key = object(reply.body).value(u"api_key").toString();
        SpeechClient client(server.speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
        client.socket.sendTextMessage(streamConfig(key));
        for (int i = 0; i < 50 && client.connected(); ++i)
            client.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        client.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(client.closed.size() == 1, 60000);
        QCOMPARE(client.errorCode(), streamError);
        QCOMPARE(usedSeconds(server), counted);
        if (streamError) QCOMPARE(issueKey(server).status, 402);
    }

    // Two keys streaming at once share the allowance: the stream that takes
    // the user past it ends, whichever key it runs on.
    void allowanceSharedAcrossStreams() {
        ServerProcess server;
        QVERIFY2(server.start(newDataDir(), m_idp->userInfoUrl(),
                              {QStringLiteral("--allowance-seconds"), QStringLiteral("2")}),
                 qPrintable(server.errorText()));
        const QString firstKey = keyOf(server);
        const QString secondKey = keyOf(server);
        QVERIFY(!firstKey.isEmpty() && !secondKey.isEmpty());
        SpeechClient first(server.speechUrl(), firstKey);
        SpeechClient second(server.speechUrl(), secondKey);
        QTRY_VERIFY_WITH_TIMEOUT(first.connected() && second.connected(), 10000);
        first.socket.sendTextMessage(streamConfig(firstKey));
        second.socket.sendTextMessage(streamConfig(secondKey));
        for (int i = 0; i < 15; ++i) first.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        // The server answers a ping only after the frames sent before it.
        QSignalSpy firstPong(&first.socket, &QWebSocket::pong);
        first.socket.ping();
        QTRY_VERIFY_WITH_TIMEOUT(firstPong.size() == 1, 10000);
        for (int i = 0; i < 15 && second.connected(); ++i)
            second.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        QTRY_VERIFY_WITH_TIMEOUT(second.closed.size() == 1, 30000);
        QCOMPARE(second.errorCode(), 402);
        first.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(first.finished(), 30000);
        QCOMPARE(first.errorCode(), 0);
        QVERIFY2(usedSeconds(server) <= 3, qPrintable(QString::number(usedSeconds(server))));
    }

    // SIGTERM mid-stream: the client is told and gets its close frame, the
    // audio so far is stored, and the process ends cleanly.
    void terminatedMidStream() {
        const QString dataDir = newDataDir();
        ServerProcess server;
        QVERIFY2(server.start(dataDir, m_idp->userInfoUrl()), qPrintable(server.errorText()));
        const QString key = keyOf(server);
        SpeechClient client(server.speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
        QSignalSpy sent(&client.socket, &QWebSocket::bytesWritten);
        client.socket.sendTextMessage(streamConfig(key));
        for (int i = 0; i < 20; ++i) client.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        client.socket.flush();
        // The server answers a ping only after everything sent before it.
        QSignalSpy pong(&client.socket, &QWebSocket::pong);
        client.socket.ping();
        QTRY_VERIFY_WITH_TIMEOUT(pong.size() == 1, 10000);

        QCOMPARE(server.terminate(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(client.closed.size() == 1, 10000);
        QCOMPARE(client.errorCode(), 503);
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);

        QVERIFY2(server.start(dataDir, m_idp->userInfoUrl()), qPrintable(server.errorText()));
        QCOMPARE(usedSeconds(server), 2);
    }
};

QTEST_GUILESS_MAIN(TestUsageAccounting)
#include "test_usage_accounting.moc"
