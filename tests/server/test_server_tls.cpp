// quillon-server with a certificate: both ports speak TLS only, with the
// certificate they were given, and a whole dictation works across them.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "tests/peers/test_certificates.h"
#include "tests/server/local_stack.h"
#include "tests/server/speech_client.h"

using servertest::SpeechClient;

class TestServerTls : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Supplies the certificate, key and authority paths and a client TLS configuration that trusts
    // that authority; initTestCase stops the whole run if they could not be made.
    peers::TestCertificates m_certificates;
    // Built in initTestCase under m_dir, which is declared earlier and so already exists by then.
    std::unique_ptr<LocalIdp> m_idp;
    QNetworkAccessManager m_http;
    // m_token is alice's bearer token; m_sub is the subject the identity provider reports for it,
    // sent as authID when asking for a key.
    QString m_token, m_sub;

    // Certificate and key together, listening on loopback only; roundTripOnBothPorts checks that
    // the server's URL uses that host.
    QStringList tlsArguments() const {
        return {QStringLiteral("--tls-cert"),       m_certificates.certificatePath(),
                QStringLiteral("--tls-key"),        m_certificates.keyPath(),
                QStringLiteral("--listen-address"), QStringLiteral("127.0.0.1")};
    }

private slots:
    // The order matters: the account must exist before the provider starts, and the userinfo
    // request below needs the token from signing in.
    void initTestCase() {
        QVERIFY2(m_certificates.isValid(), qPrintable(m_certificates.errorString()));
        m_idp = std::make_unique<LocalIdp>(m_dir.filePath(QStringLiteral("idp")));
        const QString password = m_idp->addAccount(QStringLiteral("alice"));
        QVERIFY2(!password.isEmpty(), qPrintable(m_idp->errorText()));
        QVERIFY2(m_idp->start(), qPrintable(m_idp->errorText()));
        m_token = m_idp->signIn(QStringLiteral("alice"), password).access;
        QVERIFY2(!m_token.isEmpty(), qPrintable(m_idp->errorText()));
        // A failed request or a body that is not a JSON object gives an empty sub, which the check
        // after it rejects.
        m_sub = QJsonDocument::fromJson(httpRequest(m_http, "GET", m_idp->userInfoUrl(), {},
                                                    {{"Authorization", "Bearer " + m_token.toUtf8()}})
                                            .body)
                    .object()
                    .value(u"sub")
                    .toString();
        QVERIFY(!m_sub.isEmpty());
    }

    // A key issued over HTTPS opens a wss:// stream that is recognised and
    // ends cleanly; clients verify the server against the test authority only.
    void roundTripOnBothPorts() {
        ServerProcess server;
        QVERIFY2(server.start(m_dir.filePath(QStringLiteral("tls")), m_idp->userInfoUrl(), tlsArguments()),
                 qPrintable(server.errorText()));
        QCOMPARE(server.url().scheme(), QStringLiteral("https"));
        QCOMPARE(server.url().host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(server.speechUrl().scheme(), QStringLiteral("wss"));

        // Kept so the process-wide default can be put back once the trusted requests are done.
        const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
        const QList<QPair<QByteArray, QByteArray>> headers = {
            {"Content-Type", "application/x-www-form-urlencoded"},
            {"Authorization", "Bearer " + m_token.toUtf8()}};
        // The sub is percent-encoded so any character in it survives the form encoding.
        const QByteArray form = "authID=" + QUrl::toPercentEncoding(m_sub);
        // Without the authority the certificate is not trusted: it really is the one given.
        QCOMPARE(
            httpRequest(m_http, "POST", server.url(QStringLiteral("/api/auth/quillon-key")), form, headers)
                .status,
            0);

        // Makes every later TLS connection in the process trust the test authority; clearing the
        // cache stops the earlier untrusted connection from being reused.
        QSslConfiguration::setDefaultConfiguration(m_certificates.clientConfiguration());
        m_http.clearConnectionCache();
        const HttpResult issued =
            httpRequest(m_http, "POST", server.url(QStringLiteral("/api/auth/quillon-key")), form, headers);
        QCOMPARE(issued.status, 200);
        const QString key = QJsonDocument::fromJson(issued.body).object().value(u"api_key").toString();
        QVERIFY(!key.isEmpty());

        SpeechClient client(server.speechUrl(), key);
        QTRY_VERIFY_WITH_TIMEOUT(client.connected(), 10000);
        client.socket.sendTextMessage(servertest::streamConfig(key));
        // Ten chunks of 3200 zero bytes, then an empty binary message, after which the test waits
        // for the stream to finish with error code 0.
        for (int i = 0; i < 10; ++i) client.socket.sendBinaryMessage(QByteArray(3200, '\0'));
        client.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(client.finished(), 30000);
        QCOMPARE(client.errorCode(), 0);
        QSslConfiguration::setDefaultConfiguration(systemDefault);

        // Plain text on a TLS port gets no answer.
        RawHttpConnection plain(server.url());
        QVERIFY(plain.connected());
        plain.send("GET /api/auth/quillon-key HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Waits up to 5000 ms for a single response; an empty list means the server sent none.
        QVERIFY(plain.responses(1, 5000).isEmpty());
    }

    // A certificate without its key, or a key that is not one, stops the
    // server before it listens, instead of serving plain text.
    void unusableFilesRefused_data() {
        // Each row's arguments replace tlsArguments entirely, so these servers are given no listen
        // address.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("certificate alone")
            << QStringList{QStringLiteral("--tls-cert"), m_certificates.certificatePath()};
        // The authority's certificate is passed where the private key belongs.
        QTest::newRow("key is not a key")
            << QStringList{QStringLiteral("--tls-cert"), m_certificates.certificatePath(),
                           QStringLiteral("--tls-key"), m_certificates.caPath()};
        // This certificate path lies in m_dir but is never created.
        QTest::newRow("missing certificate")
            << QStringList{QStringLiteral("--tls-cert"), m_dir.filePath(QStringLiteral("none.pem")),
                           QStringLiteral("--tls-key"), m_certificates.keyPath()};
    }
    void unusableFilesRefused() {
        QFETCH(QStringList, arguments);
        ServerProcess server;
        // Every row expects start to report failure; the rows share one data folder.
        QVERIFY(!server.start(m_dir.filePath(QStringLiteral("refused")), m_idp->userInfoUrl(), arguments));
    }
};

QTEST_GUILESS_MAIN(TestServerTls)
#include "test_server_tls.moc"
