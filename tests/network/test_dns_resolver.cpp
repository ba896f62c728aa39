// The fallback resolver against the local DoH peer over verified TLS: system
// lookup first, DoH for names the system cannot resolve, the cache as the
// last resort, and every malformed answer ending in none.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>
#include <QTimer>

#include "app/global/app_config.h"
#include "app/services/network/dns_resolver.h"
#include "tests/peers/doh/doh_peer.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"
#include "tests/support/scripted_host.h"

using peers::DohFault;
using peers::DohPeer;

namespace {

// Tests the fallback resolver against a local DoH peer over verified TLS, checking the address
// each lookup returns, the queries the peer recorded and the log lines. Each test builds a
// resolver whose clock reads m_now, so a test moves time by changing that member between lookups,
// and whose DoH URL points at the peer. This helper runs one lookup to completion and aborts with
// qFatal if the coroutine itself fails, so a nullopt result means the resolver answered "none".
// init clears the peer's fault and recorded queries before each test.
std::optional<QString> resolve(DnsResolver& resolver, const QString& host) {
    auto outcome = testing::run(resolver.resolve(host));
    if (!outcome.value) qFatal("resolve() failed: %s", qPrintable(outcome.failureText));
    return *outcome.value;
}

}  // namespace

class TestDnsResolver : public QObject {
    Q_OBJECT

    DohPeer m_doh;
    // A fixed start instant; tests advance it with addSecs, so cache expiry depends only on the
    // steps they take.
    QDateTime m_now = QDateTime(QDate(2026, 3, 1), QTime(9, 0));

    // The default 10 s DoH timeout is long enough to show that a reset, not a timeout, ended a
    // query; dohAnswers passes 400 ms so its silent row ends quickly.
    std::unique_ptr<DnsResolver> build(int dohTimeoutMs = 10000) {
        DnsResolverSetup setup;
        setup.dohBaseUrl = [this] { return m_doh.baseUrl(); };
        setup.now = [this] { return m_now; };
        setup.dohTimeoutMs = dohTimeoutMs;
        return std::make_unique<DnsResolver>(std::move(setup));
    }

private slots:
    // Installs the DoH peer's CA before listening, so the resolver's TLS connection to the peer
    // verifies.
    void initTestCase() {
        qputenv("QUILLON_CA_CERTS", DohPeer::caPath().toUtf8());
        AppConfig::installExtraCaCertificates();
        QVERIFY2(m_doh.listen(), qPrintable(m_doh.errorString()));
    }

    void init() {
        m_doh.clearFault();
        m_doh.clearQueries();
    }

    void addressTextsNeedNoLookup_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("ipv4") << "127.0.0.1";
        QTest::newRow("ipv6 loopback") << "::1";
        QTest::newRow("ipv6") << "2001:db8::5";
    }
    void addressTextsNeedNoLookup() {
        QFETCH(QString, host);
        MessageCapture logs;
        auto resolver = build();
        // An address given as text comes back unchanged, with no DoH query and no fallback or
        // error line.
        QCOMPARE(resolve(*resolver, host), std::optional<QString>(host));
        QCOMPARE(m_doh.queries().size(), 0);
        // "🧭" begins every fallback line, so a single prefix check rules them all out.
        QVERIFY(!logs.hasPrefix("🧭") && !logs.hasPrefix("❌ dns"));
    }

    void systemAnswerComesFirst() {
        auto resolver = build();
        // The system lookup answers for localhost, so DoH is never asked.
        QCOMPARE(resolve(*resolver, "localhost"), std::optional<QString>("127.0.0.1"));
        QCOMPARE(m_doh.queries().size(), 0);
    }

    void firstIpv4AddressIsPreferred_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ipv4 after ipv6") << QStringList{"::1", "10.0.0.2", "10.0.0.3"} << "10.0.0.2";
        QTest::newRow("ipv6 only") << QStringList{"2001:db8::1", "2001:db8::2"} << "2001:db8::1";
        // An empty list yields no address, which is compared as an empty string.
        QTest::newRow("none") << QStringList{} << "";
    }
    void firstIpv4AddressIsPreferred() {
        QFETCH(QStringList, addresses);
        QFETCH(QString, expected);
        QList<QHostAddress> list;
        for (const QString& text : addresses) list.append(QHostAddress(text));
        // A static call, so the choice of address is tested without any lookup.
        const std::optional<QHostAddress> picked = DnsResolver::preferredAddress(list);
        QCOMPARE(picked ? picked->toString() : QString(), expected);
    }

    // The system cannot resolve the name; DoH can. Later, with DoH failing,
    // the remembered answer serves while fresh and as a last resort after.
    void dohAnswerThenCacheThenExpiredCache() {
        MessageCapture logs;
        const QString host = "backend.quillon.test";
        m_doh.setAddress(host, "127.0.0.1");
        auto resolver = build();

        // The system lookup must fail first and log it before DoH answers.
        QCOMPARE(resolve(*resolver, host), std::optional<QString>("127.0.0.1"));
        QVERIFY(logs.hasPrefix("🧭 dns: OS lookup for backend.quillon.test failed ("));
        QVERIFY(logs.has("✅ dns: resolved backend.quillon.test via DoH → 127.0.0.1"));
        QCOMPARE(m_doh.queries().size(), 1);
        QCOMPARE(m_doh.queries().first().name, host);
        // The query asks for an A record with the JSON DNS content type.
        QCOMPARE(m_doh.queries().first().type, "A");
        QCOMPARE(m_doh.queries().first().accept, "application/dns-json");

        m_doh.setFault(DohFault::status(503));
        // Four minutes after the DoH answer the entry still counts as fresh, so the plain "using
        // cached IP" line is expected.
        m_now = m_now.addSecs(4 * 60);
        logs.clear();
        QCOMPARE(resolve(*resolver, host), std::optional<QString>("127.0.0.1"));
        QVERIFY(logs.has("❌ dns: DoH returned HTTP 503 for backend.quillon.test"));
        QVERIFY(logs.has("🧭 dns: using cached IP 127.0.0.1 for backend.quillon.test (DoH also failed)"));

        // Expiry counts from the DoH answer, not from the last use.
        m_now = m_now.addSecs(2 * 60);
        m_doh.setFault(DohFault::malformed());
        logs.clear();
        QCOMPARE(resolve(*resolver, host), std::optional<QString>("127.0.0.1"));
        QVERIFY(logs.hasPrefix("❌ dns: DoH for backend.quillon.test threw: "));
        QVERIFY(
            logs.has("🧭 dns: using EXPIRED cached IP 127.0.0.1 for backend.quillon.test (last resort)"));

        // A new DoH answer replaces the entry and its expiry.
        m_doh.clearFault();
        m_doh.setAddress(host, "127.0.0.2");
        // A new DoH answer at the same instant replaces both the address and its expiry.
        QCOMPARE(resolve(*resolver, host), std::optional<QString>("127.0.0.2"));
        m_doh.setFault(DohFault::status(500));
        logs.clear();
        QCOMPARE(resolve(*resolver, host), std::optional<QString>("127.0.0.2"));
        // The replacement is the fresh entry now served when DoH fails.
        QVERIFY(logs.hasPrefix("🧭 dns: using cached IP 127.0.0.2"));

        logs.clear();
        // reset empties the cache, so with DoH still failing the lookup returns none.
        resolver->reset();
        QVERIFY(logs.has("🧭 dns: cache cleared + DoH client reset (post-wake)"));
        QCOMPARE(resolve(*resolver, host), std::nullopt);
    }

    // A wake while a DoH query is under way fails that query, and neither the
    // running call nor later ones fall back on the address from before it.
    void resetDuringDohQuery() {
        const QString host = "waking.quillon.test";
        m_doh.setAddress(host, "127.0.0.1");
        auto resolver = build();
        QCOMPARE(resolve(*resolver, host), std::optional<QString>("127.0.0.1"));

        // The peer accepts queries and never answers them.
        m_doh.setFault(DohFault::silent());
        QObject context;
        connect(&m_doh, &DohPeer::queried, &context,
                [&] { QTimer::singleShot(50, &context, [&] { resolver->reset(); }); });
        MessageCapture logs;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(resolve(*resolver, host), std::nullopt);
        // Under 5 s, well below the 10 s DoH timeout, so the reset ended the query.
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(logs.has("🧭 dns: cache cleared + DoH client reset (post-wake)"));
        QVERIFY(logs.hasPrefix("❌ dns: DoH for waking.quillon.test threw: "));
        QVERIFY(!logs.hasPrefix("🧭 dns: using"));
        // Disconnects so later queries in this test do not trigger further resets.
        disconnect(&m_doh, &DohPeer::queried, &context, nullptr);

        m_doh.setFault(DohFault::status(503));
        // The reset also emptied the cache, so a later DoH failure has nothing to fall back on.
        QCOMPARE(resolve(*resolver, host), std::nullopt);

        // The new client answers.
        m_doh.clearFault();
        // With the fault cleared, the reset-time client gets the peer's answer.
        QCOMPARE(resolve(*resolver, host), std::optional<QString>("127.0.0.1"));
    }

    void dohAnswers_data() {
        QTest::addColumn<QByteArray>("body");  // empty: the fault below
        QTest::addColumn<int>("fault");        // 0 none, 1 status 503, 2 silent
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("logPrefix");

        // Type 1 is an A record; the helper rows wrap this record in different containers.
        const QByteArray aRecord = R"({"name":"x.","type":1,"data":"10.1.2.3"})";
        // The CNAME record (type 5) is skipped and the A record after it is used.
        QTest::newRow("CNAME before A")
            << QByteArray(R"({"Status":0,"Answer":[{"name":"x.","type":5,"data":"y."},)" + aRecord + "]}")
            << 0 << "10.1.2.3"
            << "✅ dns: resolved";
        // Non-objects, an empty data field and a missing data field are each skipped before the
        // good record.
        QTest::newRow("junk elements and empty data skipped")
            << QByteArray(R"({"Answer":[7,"a",null,{"type":1,"data":""},{"type":1},)" + aRecord + "]}") << 0
            << "10.1.2.3"
            << "✅ dns: resolved";
        // A type given as text does not match, so the answer is none and nothing is logged under
        // this row.
        QTest::newRow("type as text is not an A record")
            << QByteArray(R"({"Answer":[{"type":"1","data":"10.9.9.9"}]})") << 0 << ""
            << "";
        QTest::newRow("no Answer") << QByteArray(R"({"Status":3})") << 0 << ""
                                   << "";
        QTest::newRow("Answer not a list")
            << QByteArray(R"({"Answer":{"type":1,"data":"10.1.2.3"}})") << 0 << ""
            << "";
        QTest::newRow("JSON but not an object") << QByteArray("[1,2]") << 0 << ""
                                                << "";
        // A parse failure is logged as a thrown DoH error rather than passing silently.
        QTest::newRow("not JSON") << QByteArray("{\"Answer\":[") << 0 << ""
                                  << "❌ dns: DoH for %1 threw: ";
        QTest::newRow("HTTP 503") << QByteArray() << 1 << ""
                                  << "❌ dns: DoH returned HTTP 503 for %1";
        // The peer stays silent past the 400 ms timeout this test sets.
        QTest::newRow("no answer in time") << QByteArray() << 2 << ""
                                           << "❌ dns: DoH for %1 threw: ";
    }
    void dohAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(int, fault);
        QFETCH(QString, expected);
        QFETCH(QString, logPrefix);
        // Each row gets its own host from its tag, lower-cased with spaces turned into hyphens,
        // e.g. "no Answer" becomes the label "no-answer".
        const QString host =
            QStringLiteral("%1.quillon.test").arg(QTest::currentDataTag()).replace(" ", "-").toLower();
        // A body row serves that body in place of the peer's normal answer; the fault rows leave
        // the body empty.
        if (!body.isEmpty()) m_doh.setFault(DohFault::body(body));
        if (fault == 1) m_doh.setFault(DohFault::status(503));
        if (fault == 2) m_doh.setFault(DohFault::silent());

        MessageCapture logs;
        auto resolver = build(400);
        const std::optional<QString> result = resolve(*resolver, host);
        // none compares as an empty string, matching the empty expectation of the rejected rows.
        QCOMPARE(result.value_or(QString()), expected);
        if (!logPrefix.isEmpty())
            QVERIFY2(logs.hasPrefix(logPrefix.contains("%1") ? logPrefix.arg(host) : logPrefix),
                     qPrintable(logs.all()));
        // Exactly one query per host: a failed or empty DoH answer is not retried.
        QCOMPARE(m_doh.queryCount(host), 1);
    }
};

// A GUI-less main runs the tests on a core application event loop.
QTEST_GUILESS_MAIN(TestDnsResolver)
#include "test_dns_resolver.moc"
