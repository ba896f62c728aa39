// Reachability checks over real sockets: the backend peer for the HTTP probe,
// the speech service peer for the bare TCP probe, and the DoH peer standing in
// for the public resolver when a host name does not resolve.
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include "app/global/app_config.h"
#include "app/services/network/connectivity_service.h"
#include "app/services/network/dns_resolver.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/doh/doh_peer.h"
#include "tests/peers/speech_service_peer.h"
#include "tests/peers/test_certificates.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"
#include "tests/support/scripted_host.h"

using peers::BackendFault;
using peers::BackendPeer;
using peers::DohPeer;
using peers::SpeechServicePeer;

// Checks the connectivity service's verdict and log lines over real local sockets. Any HTTP answer
// from the backend counts as reachable. A socket-level failure gets one retry and then a DoH
// lookup followed by a TCP probe. A server that connects but stays silent counts as down without a
// retry. Each test calls build for a fresh service and resolver whose getters read m_backendUrl,
// m_speechUrl and the DoH peer's URL on each use, so a test can point the probes elsewhere by
// changing those members. init restores the URLs and clears faults, queries and requests between
// tests, and ConnectionIssue is registered so data rows can carry it.
Q_DECLARE_METATYPE(ConnectionIssue)

namespace {

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort() {
    // Binding to port 0 on localhost lets the system pick a free port; closing it afterwards
    // leaves a port where connections are refused.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) qFatal("cannot bind");
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

}  // namespace

class TestConnectivity : public QObject {
    Q_OBJECT

    BackendPeer m_backend;
    // The peers are bound once in initTestCase and reused by every test.
    SpeechServicePeer m_speech;
    DohPeer m_doh;
    // Read through a lambda at each check, so a change made after build still takes effect.
    QString m_backendUrl;
    QString m_speechUrl;
    // Owned by the fixture because the service receives only a raw pointer to it; each build
    // replaces it.
    std::unique_ptr<DnsResolver> m_dns;

    // A 20 ms retry delay keeps the retry paths quick. Tests that hold the backend silent pass a
    // short response timeout such as 300 ms so the probe gives up fast.
    std::unique_ptr<ConnectivityService> build(int responseTimeoutMs = 600) {
        DnsResolverSetup dnsSetup;
        dnsSetup.dohBaseUrl = [this] { return m_doh.baseUrl(); };
        m_dns = std::make_unique<DnsResolver>(std::move(dnsSetup));
        ConnectivitySetup setup;
        setup.backendBaseUrl = [this] { return m_backendUrl; };
        setup.speechServiceUrl = [this] { return m_speechUrl; };
        setup.dnsResolver = m_dns.get();
        setup.connectTimeoutMs = 2000;
        setup.responseTimeoutMs = responseTimeoutMs;
        setup.retryDelayMs = 20;
        return std::make_unique<ConnectivityService>(std::move(setup));
    }

    // qFatal aborts the run if the coroutine itself fails, so every verdict compared comes from a
    // completed check.
    static ConnectionIssue check(ConnectivityService& service) {
        auto outcome = testing::run(service.checkAll());
        if (!outcome.value) qFatal("checkAll() failed: %s", qPrintable(outcome.failureText));
        return outcome.value->issue;
    }

private slots:
    // Points the extra-CA variable at the DoH peer's CA before installing it, so TLS to the DoH
    // peer can be verified.
    void initTestCase() {
        qputenv("QUILLON_CA_CERTS", DohPeer::caPath().toUtf8());
        AppConfig::installExtraCaCertificates();
        QVERIFY(m_backend.listen());
        QVERIFY(m_speech.listen());
        QVERIFY(m_doh.listen());
    }

    // Resets the shared peers and both URLs, so a test that redirected them or left a fault behind
    // does not affect the next one.
    void init() {
        m_backend.clearFaults();
        m_backend.clearRequests();
        m_doh.clearFault();
        m_doh.clearQueries();
        m_backendUrl = m_backend.baseUrl();
        m_speechUrl = m_speech.url().toString();
    }

    // Any HTTP status proves the server is there.
    void backendStatusDoesNotMatter_data() {
        QTest::addColumn<int>("status");
        // 0 means no fault, so the peer answers normally with 200.
        QTest::newRow("200") << 0;
        QTest::newRow("503") << 503;
        QTest::newRow("404") << 404;
    }
    void backendStatusDoesNotMatter() {
        QFETCH(int, status);
        if (status) m_backend.setFault("/", BackendFault::status(status, "{}"));
        MessageCapture logs;
        auto service = build();
        QCOMPARE(check(*service), ConnectionIssue::none);
        QVERIFY(logs.has(
            QStringLiteral("🌐 connectivity: _canReachHttp 127.0.0.1 → HTTP %1").arg(status ? status : 200)));
        // The start line must be the first line captured.
        QCOMPARE(logs.indexOf("🌐 connectivity: starting checkAll"), 0);
        QVERIFY(
            logs.hasPrefix(QStringLiteral("🌐 connectivity: backend %1 reachable=true (").arg(m_backendUrl)));
        QVERIFY(logs.hasPrefix("🌐 connectivity: stt host reachable=true ("));
        QVERIFY(logs.has("✅ connectivity: all checks passed"));
        // Exactly one request: an error status causes no retry.
        QCOMPARE(m_backend.requestCount("/"), 1);
        QVERIFY(!logs.hasPrefix("🌐 connectivity: HTTP first attempt"));
    }

    // Neither host name resolves on this machine; the DoH peer knows both.
    void unresolvableHostsReachableThroughDoh() {
        m_backendUrl = QStringLiteral("http://backend.quillon.test:%1").arg(m_backend.port());
        m_speechUrl =
            QStringLiteral("ws://speech.quillon.test:%1/transcribe-websocket").arg(m_speech.url().port());
        // Both names map to loopback, where the real peers listen on their own ports.
        m_doh.setAddress("backend.quillon.test", "127.0.0.1");
        m_doh.setAddress("speech.quillon.test", "127.0.0.1");
        MessageCapture logs;
        auto service = build();

        QCOMPARE(check(*service), ConnectionIssue::none);
        // The HTTP retry happens exactly once before falling back to DoH.
        QCOMPARE(logs.count("🌐 connectivity: HTTP first attempt failed with transient DNS — retrying once"),
                 1);
        QVERIFY(logs.has(
            QStringLiteral(
                "🌐 connectivity: HTTP DoH fallback — TCP-probing 127.0.0.1:%1 for backend.quillon.test")
                .arg(m_backend.port())));
        QVERIFY(logs.has(
            "✅ connectivity: HTTP via DoH-resolved IP succeeded for backend.quillon.test (TCP-only)"));
        QVERIFY(logs.has("🌐 connectivity: TCP first attempt failed with transient DNS — retrying once"));
        QVERIFY(logs.has(
            QStringLiteral(
                "🌐 connectivity: TCP DoH fallback — connecting to 127.0.0.1:%1 for speech.quillon.test")
                .arg(m_speech.url().port())));
        QVERIFY(logs.has(
            QStringLiteral("✅ connectivity: TCP via DoH-resolved IP succeeded for speech.quillon.test:%1")
                .arg(m_speech.url().port())));
        QVERIFY(logs.has("✅ connectivity: all checks passed"));
        // Reachability was judged on the connection alone: no HTTP request.
        QCOMPARE(m_backend.requestCount("/"), 0);
        // One DoH query for the backend name, so the retry asked only the system resolver and DoH
        // was queried once.
        QCOMPARE(m_doh.queryCount("backend.quillon.test"), 1);
    }

    // The connection is accepted, the answer never comes: not a socket-level
    // failure, so no retry and no DoH; the speech host is not probed.
    void silentBackendUnreachableWithoutRetry() {
        // The peer accepts the request and never answers it.
        m_backend.setFault("/", BackendFault::hold());
        MessageCapture logs;
        auto service = build(300);
        QCOMPARE(check(*service), ConnectionIssue::backendUnavailable);
        QVERIFY(logs.has("🌐 connectivity: _canReachHttp 127.0.0.1 threw: no response within 300 ms"));
        QVERIFY(!logs.hasPrefix("🌐 connectivity: HTTP first attempt"));
        QVERIFY(
            logs.hasPrefix(QStringLiteral("🌐 connectivity: backend %1 reachable=false (").arg(m_backendUrl)));
        QVERIFY(logs.has(QStringLiteral("❌ connectivity: backendUnavailable for %1").arg(m_backendUrl)));
        // After the backend fails, the speech host is never probed.
        QVERIFY(!logs.hasPrefix("🌐 connectivity: stt host"));
        // One request shows that the timeout did not trigger a retry.
        QCOMPARE(m_backend.requestCount("/"), 1);
        QCOMPARE(m_doh.queries().size(), 0);
        // Releases the held connection so it does not linger into the next test.
        m_backend.clearFaults();
        m_backend.releaseHeld();
    }

    void unreachable_data() {
        QTest::addColumn<QString>("backend");  // "ok", "refused", "unresolvable"
        QTest::addColumn<QString>("speech");
        // The address the DoH peer returns for the unresolvable name; empty leaves the name
        // unknown to it.
        QTest::addColumn<QString>("dohAnswer");  // for both *.quillon.test names; empty: no record
        QTest::addColumn<ConnectionIssue>("issue");
        QTest::addColumn<QString>("retryLine");

        const QString httpRetry =
            "🌐 connectivity: HTTP first attempt failed with transient DNS — retrying once";
        const QString tcpRetry =
            "🌐 connectivity: TCP first attempt failed with transient DNS — retrying once";
        // An address given as host resolves to itself, which ends the fallback.
        QTest::newRow("backend refused") << "refused"
                                         << "ok"
                                         << "" << ConnectionIssue::backendUnavailable << httpRetry;
        QTest::newRow("backend name unknown to DoH too")
            << "unresolvable"
            << "ok"
            << "" << ConnectionIssue::backendUnavailable << httpRetry;
        // DoH resolves the name, but the address has nothing listening on the closed port, so the
        // TCP probe still fails.
        QTest::newRow("backend resolved to a closed address")
            << "unresolvable"
            << "ok"
            << "127.0.0.9" << ConnectionIssue::backendUnavailable << httpRetry;
        QTest::newRow("speech refused") << "ok"
                                        << "refused"
                                        << "" << ConnectionIssue::sonioxUnavailable << tcpRetry;
        QTest::newRow("speech name unknown to DoH too")
            << "ok"
            << "unresolvable"
            << "" << ConnectionIssue::sonioxUnavailable << tcpRetry;
    }
    void unreachable() {
        QFETCH(QString, backend);
        QFETCH(QString, speech);
        QFETCH(QString, dohAnswer);
        QFETCH(ConnectionIssue, issue);
        QFETCH(QString, retryLine);
        // One closed port serves every URL in the row, so any probe sent to it is refused.
        const quint16 closed = closedPort();
        if (backend == "refused") m_backendUrl = QStringLiteral("http://127.0.0.1:%1").arg(closed);
        if (backend == "unresolvable")
            m_backendUrl = QStringLiteral("http://gone.quillon.test:%1").arg(closed);
        if (speech == "refused")
            m_speechUrl = QStringLiteral("ws://127.0.0.1:%1/transcribe-websocket").arg(closed);
        if (speech == "unresolvable")
            m_speechUrl = QStringLiteral("wss://gone.quillon.test:%1/x").arg(closed);
        // Removes entries from earlier rows, so only this row's answer, if any, is present.
        m_doh.removeHost("gone.quillon.test");
        if (!dohAnswer.isEmpty()) m_doh.setAddress("gone.quillon.test", dohAnswer);

        MessageCapture logs;
        auto service = build();
        QCOMPARE(check(*service), issue);
        QCOMPARE(logs.count(retryLine), 1);
        // DoH is asked only when a name fails to resolve; an address used as host needs no lookup,
        // so the refused rows expect no query.
        QCOMPARE(m_doh.queryCount("gone.quillon.test"),
                 backend == "unresolvable" || speech == "unresolvable" ? 1 : 0);
        // Only a speech failure reaches the speech probe; a backend failure ends checkAll before
        // it.
        if (issue == ConnectionIssue::sonioxUnavailable) {
            QVERIFY(logs.hasPrefix("🌐 connectivity: stt host reachable=false ("));
            QVERIFY(logs.has("❌ connectivity: MazelTov transcription host unreachable"));
        } else {
            QVERIFY(!logs.hasPrefix("🌐 connectivity: stt host"));
        }
        // No success line of any kind may appear when a check fails.
        QVERIFY(!logs.hasPrefix("✅ connectivity"));
    }

    // Over TLS the connection phase ends after the handshake, with the
    // backend's certificate checked: a silent server is still no retry.
    void tlsBackend() {
        BackendPeer tlsBackend;
        // A TLS peer whose certificate must pass verification for the first check to find the
        // backend reachable.
        QVERIFY(tlsBackend.listenTls(peers::TestCertificates::shared().serverConfiguration()));
        m_backendUrl = tlsBackend.baseUrl();
        QVERIFY(m_backendUrl.startsWith("https://"));
        MessageCapture logs;
        auto service = build(300);
        QCOMPARE(check(*service), ConnectionIssue::none);
        QVERIFY(logs.has("🌐 connectivity: _canReachHttp 127.0.0.1 → HTTP 200"));

        // Over TLS the handshake completes before the silence, so the failure is a missing
        // response, with no retry.
        tlsBackend.setFault("/", BackendFault::hold());
        logs.clear();
        QCOMPARE(check(*service), ConnectionIssue::backendUnavailable);
        QVERIFY(logs.has("🌐 connectivity: _canReachHttp 127.0.0.1 threw: no response within 300 ms"));
        QVERIFY(!logs.hasPrefix("🌐 connectivity: HTTP first attempt"));
        // Clears the fault and frees the held connection before the local peer is destroyed.
        tlsBackend.clearFaults();
        tlsBackend.releaseHeld();
    }

    // A reset while a probe waits for its answer fails that probe at once.
    void resetDuringProbeReportsUnreachable() {
        // The response timeout is 20 s, so only the reset can end the probe quickly.
        m_backend.setFault("/", BackendFault::hold());
        MessageCapture logs;
        auto service = build(20000);
        // Owns the connection and the timer, so both are dropped when the test ends.
        QObject context;
        connect(&m_backend, &BackendPeer::requestReceived, &context,
                [&] { QTimer::singleShot(50, &context, [&] { service->reset(); }); });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(check(*service), ConnectionIssue::backendUnavailable);
        // Finishing in under 15 s, below the 20 s timeout, shows that the reset ended the wait.
        QVERIFY(clock.elapsed() < 15000);
        QVERIFY(logs.has("🌐 connectivity: HttpClient pool reset (post-wake)"));
        QVERIFY(logs.has("🌐 connectivity: _canReachHttp 127.0.0.1 threw: the HTTP client was closed"));

        // The new client works.
        m_backend.clearFaults();
        m_backend.releaseHeld();
        // After the reset a fresh client reaches the now-answering backend.
        QCOMPARE(check(*service), ConnectionIssue::none);
    }
};

// A GUI-less main runs the tests on a core application event loop.
QTEST_GUILESS_MAIN(TestConnectivity)
#include "test_connectivity.moc"
