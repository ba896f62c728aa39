// quillon-server against a hostile local process: every limit of the HTTP
// port and of the speech socket, over real sockets on 127.0.0.1.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <cstdlib>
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

class TestServerLimits : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<LocalIdp> m_idp;
    ServerProcess m_server;
    QNetworkAccessManager m_http;
    QMap<QString, QString> m_passwords;
    QString m_aliceToken, m_aliceSub;

    QString subOf(const QString& token) {
        return object(httpRequest(m_http, "GET", m_idp->userInfoUrl(), {},
                                  {{"Authorization", "Bearer " + token.toUtf8()}})
                          .body)
            .value(u"sub")
            .toString();
    }
    QString issueKey() {
        const HttpResult reply =
            httpRequest(m_http, "POST", m_server.url(QStringLiteral("/api/auth/quillon-key")),
                        "authID=" + QUrl::toPercentEncoding(m_aliceSub),
                        {{"Content-Type", "application/x-www-form-urlencoded"},
                         {"Authorization", "Bearer " + m_aliceToken.toUtf8()}});
        return object(reply.body).value(u"api_key").toString();
    }
    static QByteArray post(const QByteArray& path, const QString& token, const QByteArray& body) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
               "Authorization: Bearer " + token.toUtf8() +
               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_idp = std::make_unique<LocalIdp>(m_dir.filePath(QStringLiteral("idp")));
        for (const QString& name : QStringList{QStringLiteral("alice"), QStringLiteral("carol")}) {
            m_passwords[name] = m_idp->addAccount(name);
            QVERIFY2(!m_passwords[name].isEmpty(), qPrintable(m_idp->errorText()));
        }
        QVERIFY2(m_idp->start(), qPrintable(m_idp->errorText()));
        m_aliceToken = m_idp->signIn(QStringLiteral("alice"), m_passwords[QStringLiteral("alice")]).access;
        QVERIFY2(!m_aliceToken.isEmpty(), qPrintable(m_idp->errorText()));
        m_aliceSub = subOf(m_aliceToken);
        QVERIFY2(m_server.start(m_dir.filePath(QStringLiteral("server")), m_idp->userInfoUrl(),
                                {QStringLiteral("--max-header-bytes"), QStringLiteral("8192"),
                                 QStringLiteral("--max-body-bytes"), QStringLiteral("65536"),
                                 QStringLiteral("--http-idle-seconds"), QStringLiteral("1"),
                                 QStringLiteral("--http-request-seconds"), QStringLiteral("2"),
                                 QStringLiteral("--token-cache-seconds"), QStringLiteral("60"),
                                 QStringLiteral("--max-speech-streams"), QStringLiteral("2"),
                                 QStringLiteral("--speech-config-seconds"), QStringLiteral("2"),
                                 QStringLiteral("--speech-burst-seconds"), QStringLiteral("2")}),
                 qPrintable(m_server.errorText()));

        // One stream first: the recogniser's model is loaded by then, so the
        // memory measured below is the HTTP side's alone.
        const QString key = issueKey();
        SpeechClient warmUp(m_server.speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(warmUp.connected(), 10000);
        warmUp.socket.sendTextMessage(streamConfig(key));
        warmUp.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        warmUp.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(warmUp.finished(), 60000);
        // Settled: no longer growing by itself.
        for (int i = 0; i < 40; ++i) {
            const qint64 before = residentKib(m_server.processId());
            QTest::qWait(500);
            if (std::abs(residentKib(m_server.processId()) - before) < 512) break;
        }
    }

    // Refused as soon as the head says so, and what the client still sends is
    // dropped, not kept: the server's resident memory does not grow with it.
    void refusedBeforeBuffering_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray filler(12 * 1024 * 1024, 'a');
        QTest::newRow("head past the cap") << "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + filler + "\r\n\r\n"
                                           << 431;
        QTest::newRow("body past the cap, no identity")
            << "POST /api/users/userdata HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
               "Content-Length: 314572800\r\n\r\n" +
                   filler
            << 413;
        QTest::newRow("Content-Length and Transfer-Encoding")
            << QByteArray(
                   "POST /api/users/userdata HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n")
            << 400;
        QTest::newRow("Transfer-Encoding alone")
            << QByteArray(
                   "POST /api/users/userdata HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "0\r\n\r\n")
            << 411;
        QTest::newRow("a web page's request")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nOrigin: http://example.com\r\n\r\n") << 403;
        QTest::newRow("not HTTP/1.x") << QByteArray("GET / HTTP/2.0\r\nHost: x\r\n\r\n") << 505;
    }
    void refusedBeforeBuffering() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const qint64 before = residentKib(m_server.processId());
        QVERIFY(before > 0);
        RawHttpConnection connection(m_server.url());
        QVERIFY(connection.connected());
        connection.send(request);
        const QList<RawResponse> responses = connection.responses(1);
        QCOMPARE(responses.size(), 1);
        QCOMPARE(responses[0].status, status);
        QCOMPARE(object(responses[0].body).value(u"IsError").toBool(), true);
        QVERIFY(connection.waitClosed(15000));
        const qint64 grown = residentKib(m_server.processId()) - before;
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's shadow memory and quarantine move resident memory by tens of MiB on
        // their own: the refusals are checked above, the memory only in the normal build.
        Q_UNUSED(grown);
#else
        QVERIFY2(grown < 4096, qPrintable(QStringLiteral("resident memory grew by %1 KiB").arg(grown)));
#endif
    }

    // A connection that asks nothing, sends half a request, or goes quiet after
    // an answer is closed; a half-sent request is told why.
    void quietConnectionsClosed_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("status");
        QTest::newRow("nothing sent") << QByteArray() << 0;
        QTest::newRow("half a head") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << 408;
        QTest::newRow("half a body")
            << QByteArray("POST /api/users/userdata HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{")
            << 408;
        QTest::newRow("idle after an answer") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << 200;
    }
    void quietConnectionsClosed() {
        QFETCH(QByteArray, sent);
        QFETCH(int, status);
        RawHttpConnection connection(m_server.url());
        QVERIFY(connection.connected());
        if (!sent.isEmpty()) connection.send(sent);
        QVERIFY2(connection.waitClosed(20000), "the server kept the connection open");
        const QList<RawResponse> responses = connection.responses(1, 0);
        QCOMPARE(responses.size(), status ? 1 : 0);
        if (status) QCOMPARE(responses[0].status, status);
    }

    // "Connection: close" and HTTP/1.0 end the connection after the answer:
    // a second request sent right behind the first is never answered. Plain
    // HTTP/1.1 keeps the connection for it.
    void connectionEndsWhenAsked_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Connection: close")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") << true;
        QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << true;
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << false;
        QTest::newRow("HTTP/1.1") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << false;
    }
    void connectionEndsWhenAsked() {
        QFETCH(QByteArray, request);
        QFETCH(bool, closes);
        RawHttpConnection connection(m_server.url());
        connection.send(request + request);
        QVERIFY(connection.waitClosed(20000));
        const QList<RawResponse> responses = connection.responses(2, 0);
        QCOMPARE(responses.size(), closes ? 1 : 2);
        QCOMPARE(responses[0].status, 200);
        QCOMPARE(responses[0].head.contains("Connection: close"), closes);
        if (request.contains("keep-alive")) QVERIFY(responses[0].head.contains("Connection: keep-alive"));
    }

    // Behind a pipelining proxy, answers must follow the requests: a quick
    // answer (a cached token, no token at all) waits for the slow one before it.
    void pipelinedRepliesInOrder() {
        const QString carolToken =
            m_idp->signIn(QStringLiteral("carol"), m_passwords[QStringLiteral("carol")]).access;
        const QString carolSub = subOf(carolToken);
        QVERIFY(!carolSub.isEmpty());
        {
            RawHttpConnection warm(m_server.url());  // alice's token is cached from here on
            warm.send(
                post("/api/users/userdata", m_aliceToken, "{\"subid\":\"" + m_aliceSub.toUtf8() + "\"}"));
            QCOMPARE(warm.responses(1).value(0).status, 200);
        }
        RawHttpConnection connection(m_server.url());
        connection.send(
            post("/api/transcripts/usage-history", carolToken, "{\"subid\":\"" + carolSub.toUtf8() + "\"}") +
            "GET / HTTP/1.1\r\nHost: x\r\n\r\n" +
            post("/api/users/userdata", m_aliceToken, "{\"subid\":\"" + m_aliceSub.toUtf8() + "\"}"));
        const QList<RawResponse> responses = connection.responses(3);
        QCOMPARE(responses.size(), 3);
        QVERIFY2(object(responses[0].body).contains(u"sessions"), responses[0].body.constData());
        QCOMPARE(object(responses[1].body).value(u"status").toString(), QStringLiteral("ok"));
        QVERIFY2(object(responses[2].body).contains(u"subData"), responses[2].body.constData());

        // A burst of requests in one write, all answered at once by the server.
        QByteArray burst;
        for (int i = 0; i < 3000; ++i) burst += "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        RawHttpConnection bursting(m_server.url());
        bursting.send(burst);
        const QList<RawResponse> answers = bursting.responses(3000, 60000);
        QCOMPARE(answers.size(), 3000);
        QCOMPARE(answers.last().status, 200);
    }

    // Sockets that never show a key take none of the stream places (2 here)
    // and are closed after the short configuration deadline; a keyed client
    // is served meanwhile. A web page's upgrade is refused outright.
    void keylessSocketsDoNotStarveKeyedStreams() {
        std::vector<std::unique_ptr<SpeechClient>> keyless;
        for (int i = 0; i < 8; ++i)
            keyless.push_back(std::make_unique<SpeechClient>(m_server.speechUrl(), QString()));
        for (auto& socket : keyless) QTRY_VERIFY_WITH_TIMEOUT(socket->connected(), 10000);

        const QString key = issueKey();
        QVERIFY(!key.isEmpty());
        SpeechClient keyed(m_server.speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(keyed.connected(), 10000);
        keyed.socket.sendTextMessage(streamConfig(key));
        keyed.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        keyed.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(keyed.finished(), 30000);
        QCOMPARE(keyed.errorCode(), 0);

        for (auto& socket : keyless) {
            QTRY_VERIFY_WITH_TIMEOUT(socket->closed.size() == 1, 15000);
            QCOMPARE(socket->errorCode(), 408);
        }

        // A socket that never finishes its upgrade is closed too.
        RawHttpConnection silent(m_server.speechUrl());
        QVERIFY(silent.connected());
        silent.send("GET /transcribe-websocket HTTP/1.1\r\nHost: x\r\n");
        QVERIFY2(silent.waitClosed(15000), "a half-sent upgrade kept its socket");

        SpeechClient page(m_server.speechUrl(), issueKey(), QStringLiteral("http://example.com"));
        QTRY_VERIFY_WITH_TIMEOUT(
            page.closed.size() == 1 || page.socket.error() != QAbstractSocket::UnknownSocketError, 10000);
        QVERIFY(page.messages.isEmpty());
    }

    // One key opens one stream at a time, and a stream cannot push audio
    // further ahead of real time than the burst allows (2 s here).
    void streamAbuseRefused() {
        const QString key = issueKey();
        SpeechClient first(m_server.speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(first.connected(), 10000);
        first.socket.sendTextMessage(streamConfig(key));
        first.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        SpeechClient second(m_server.speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(second.connected(), 10000);
        second.socket.sendTextMessage(streamConfig(key));
        QTRY_VERIFY_WITH_TIMEOUT(second.closed.size() == 1, 15000);
        QCOMPARE(second.errorCode(), 429);
        QCOMPARE(first.errorCode(), 0);

        // Ten seconds of audio at once.
        for (int i = 0; i < 10 && first.connected(); ++i)
            first.socket.sendBinaryMessage(QByteArray(32000, '\0'));
        QTRY_VERIFY_WITH_TIMEOUT(first.closed.size() == 1, 15000);
        QCOMPARE(first.errorCode(), 429);
    }
};

QTEST_GUILESS_MAIN(TestServerLimits)
#include "test_server_limits.moc"
