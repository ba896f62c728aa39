/*
 * Checks BoundedHttpClient against a local HttpResponder. It covers statuses passed through
 * unchanged without following redirects, a limit of simultaneous requests per host, time limits
 * that also count the wait for a slot, exact form and JSON request bodies, network errors, the
 * closing of idle connections, and the failure of pending calls when the client is destroyed. Each
 * test builds its own responder and client. testing::run drives one task to its end and gives back
 * value, failure and failureText. The last test checks the free function envelopeError on reply
 * envelopes separately.
 */
#include <QJsonDocument>
#include <QTest>
#include <vector>

#include "app/services/network/backend_http_client.h"
#include "tests/platform/http_responder.h"
#include "tests/support/coro_wait.h"

using Fields = QList<QPair<QString, QString>>;

class BackendHttpClientTest : public QObject {
    Q_OBJECT

private slots:
    void returnsEveryStatusWithoutFollowingRedirects_data();
    void returnsEveryStatusWithoutFollowingRedirects();
    void limitsSimultaneousRequestsPerHost();
    void timeLimitAbortsTheRequest();
    void timeLimitCoversWaitingForASlot();
    void postsFormFieldsInOrderFullyEncoded();
    void postsJson();
    void networkFailureThrows();
    void closesIdleConnections();
    void closingTheClientFailsPendingCalls();
    void envelopeError_data();
    void envelopeError();
};

void BackendHttpClientTest::returnsEveryStatusWithoutFollowingRedirects_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("ok") << 200;
    QTest::newRow("created") << 201;
    QTest::newRow("redirect") << 302;
    QTest::newRow("not found") << 404;
    QTest::newRow("server error") << 500;
}

void BackendHttpClientTest::returnsEveryStatusWithoutFollowingRedirects() {
    QFETCH(int, status);
    HttpResponder server;
    QVERIFY(server.isListening());
    // Every status carries a Location header; had the client followed it, a second request for
    // /elsewhere would appear in the log.
    server.route("/target", {status, "reply body", {{"Location", "/elsewhere"}, {"X-Extra", "yes"}}});
    server.route("/elsewhere", {200, "followed", {}});

    BoundedHttpClient client;
    auto outcome = testing::run(client.get(server.url(QStringLiteral("/target"))));
    QVERIFY2(outcome.value, qPrintable(outcome.failureText));
    QCOMPARE(outcome.value->status, status);
    QCOMPARE(outcome.value->body, QByteArray("reply body"));
    // A lowercase name still finds X-Extra, so the response header lookup ignores case.
    QCOMPARE(outcome.value->header("x-extra"), QByteArray("yes"));
    QCOMPARE(outcome.value->header("Location"), QByteArray("/elsewhere"));
    QCOMPARE(server.requests.size(), 1);
    QCOMPARE(server.requests.first().method, QByteArray("GET"));
}

void BackendHttpClientTest::limitsSimultaneousRequestsPerHost() {
    HttpResponder server;
    // The 300 ms delay keeps the first requests open long enough to observe the limit.
    server.route("/slow", {200, "done", {}, 300});
    BoundedHttpClient client;

    // Three calls to one host and one to another name of the same server: the
    // third waits for a free slot, the other host does not wait behind them.
    std::vector<QCoro::Task<HttpResponse>> calls;
    for (int i = 0; i < 3; ++i) calls.push_back(client.get(server.url(QStringLiteral("/slow"))));
    QUrl otherHost = server.url(QStringLiteral("/slow"));
    otherHost.setHost(QStringLiteral("localhost"));
    calls.push_back(client.get(otherHost));

    QTRY_COMPARE(server.requests.size(), 3);
    QCOMPARE(server.openRequests, 3);
    for (auto& call : calls) {
        auto outcome = testing::run(std::move(call));
        QVERIFY2(outcome.value, qPrintable(outcome.failureText));
        QCOMPARE(outcome.value->status, 200);
    }
    QCOMPARE(server.requests.size(), 4);
    QCOMPARE(server.maxOpenRequests, 3);  // 2 for 127.0.0.1 + 1 for localhost
}

void BackendHttpClientTest::timeLimitAbortsTheRequest() {
    HttpResponder server;
    // The route never replies, so only the 200 ms limit passed to get can end the call.
    server.route("/hang", {200, {}, {}, 0, true});
    BoundedHttpClient client;

    auto outcome = testing::run(client.get(server.url(QStringLiteral("/hang")), 200));
    QVERIFY(outcome.failure);
    QVERIFY_THROWS_EXCEPTION(HttpTimeoutError, std::rethrow_exception(outcome.failure));
    QVERIFY2(outcome.failureText.contains(QStringLiteral("timed out")), qPrintable(outcome.failureText));
    QCOMPARE(server.requests.size(), 1);
    // The aborted request drops its connection.
    QTRY_COMPARE(server.connectionsClosed, 1);
}

void BackendHttpClientTest::timeLimitCoversWaitingForASlot() {
    HttpResponder server;
    // The two slow calls hold both slots for 600 ms, longer than the fast call's 100 ms limit, so
    // that limit runs out while the call is still queued.
    server.route("/slow", {200, "slow", {}, 600});
    server.route("/fast", {200, "fast", {}});
    BoundedHttpClient client;

    auto first = client.get(server.url(QStringLiteral("/slow")));
    auto second = client.get(server.url(QStringLiteral("/slow")));
    auto outcome = testing::run(client.get(server.url(QStringLiteral("/fast")), 100));
    QVERIFY(outcome.failure);
    QVERIFY_THROWS_EXCEPTION(HttpTimeoutError, std::rethrow_exception(outcome.failure));
    QCOMPARE(server.requests.size(), 2);  // it never went out

    // The slots come back: both slow calls finish and a later call gets through.
    QCOMPARE(testing::run(std::move(first)).value->status, 200);
    QCOMPARE(testing::run(std::move(second)).value->status, 200);
    // The generous 2000 ms limit checks that the expired queued call left no slot taken.
    auto later = testing::run(client.get(server.url(QStringLiteral("/fast")), 2000));
    QVERIFY2(later.value, qPrintable(later.failureText));
    QCOMPARE(later.value->body, QByteArray("fast"));
}

void BackendHttpClientTest::postsFormFieldsInOrderFullyEncoded() {
    HttpResponder server;
    server.route("/api/users", {201, "{}", {}});
    BoundedHttpClient client;

    // Fields are listed out of alphabetical order and include '+', '&', '=', non-ASCII text, an
    // empty value, '@', '/' and '%'.
    const Fields fields = {{QStringLiteral("zeta"), QStringLiteral("a+b&c=d")},
                           {QStringLiteral("alpha"), QStringLiteral("Zoë Ærø 你好")},
                           {QStringLiteral("empty"), QString()},
                           {QStringLiteral("mail"), QStringLiteral("x y@example.com/%")}};
    auto outcome = testing::run(client.postForm(server.url(QStringLiteral("/api/users")), fields));
    QVERIFY2(outcome.value, qPrintable(outcome.failureText));
    QCOMPARE(outcome.value->status, 201);

    QCOMPARE(server.requests.size(), 1);
    const auto& request = server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    // The expected body shows that order is kept, spaces become %20 rather than '+', text is UTF-8
    // before percent-encoding, and an empty value gives "empty=".
    QCOMPARE(request.body, QByteArray("zeta=a%2Bb%26c%3Dd&alpha=Zo%C3%AB%20%C3%86r%C3%B8%20%E4%BD%A0%E5%A5%BD"
                                      "&empty=&mail=x%20y%40example.com%2F%25"));
    QVERIFY(!request.hasHeader("Authorization"));
    QVERIFY(!request.hasHeader("Cookie"));
}

void BackendHttpClientTest::postsJson() {
    HttpResponder server;
    server.route("/api/users/userdata", {200, R"({"IsError":false})", {}});
    BoundedHttpClient client;

    QJsonObject body;
    body.insert(QStringLiteral("subid"), QStringLiteral("user-ß-1"));
    body.insert(QStringLiteral("count"), 3);
    auto outcome = testing::run(client.postJson(server.url(QStringLiteral("/api/users/userdata")), body));
    QVERIFY2(outcome.value, qPrintable(outcome.failureText));
    QCOMPARE(outcome.value->status, 200);
    const auto& request = server.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // Comparing parsed objects keeps key order and whitespace out of the check.
    QCOMPARE(QJsonDocument::fromJson(request.body).object(), body);
    QVERIFY(!request.hasHeader("Authorization"));
}

void BackendHttpClientTest::networkFailureThrows() {
    quint16 closedPort = 0;
    {
        // The probe's port is closed again when it leaves this scope, so a connection to it is
        // expected to be refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    BoundedHttpClient client;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/api/users").arg(closedPort));
    auto outcome = testing::run(client.postForm(url, {{QStringLiteral("a"), QStringLiteral("b")}}));
    QVERIFY(outcome.failure);
    QVERIFY_THROWS_EXCEPTION(HttpNetworkError, std::rethrow_exception(outcome.failure));
    QVERIFY2(outcome.failureText.contains(QStringLiteral("refused"), Qt::CaseInsensitive),
             qPrintable(outcome.failureText));

    // The failed call gave its slot back.
    HttpResponder server;
    server.route("/ok", {200, "ok", {}});
    // Three failed calls to the same host are more than its two slots, so slots kept by failed
    // calls would leave the final call waiting until its 5000 ms limit expires.
    for (int i = 0; i < 3; ++i) {
        auto failed = testing::run(client.get(url));
        QVERIFY(failed.failure);
    }
    QCOMPARE(testing::run(client.get(server.url(QStringLiteral("/ok")), 5000)).value->status, 200);
}

void BackendHttpClientTest::closesIdleConnections() {
    HttpResponder server;
    server.route("/ok", {200, "ok", {}});
    BoundedHttpClient client(2, 300);

    QCOMPARE(testing::run(client.get(server.url(QStringLiteral("/ok")))).value->status, 200);
    QCOMPARE(testing::run(client.get(server.url(QStringLiteral("/ok")))).value->status, 200);
    // Both calls went over a single accepted connection.
    QCOMPARE(server.connectionsAccepted, 1);  // kept alive between calls
    QCOMPARE(server.connectionsClosed, 0);
    // Qt alone would keep the connection for minutes.
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionsClosed, 1, 5000);
}

void BackendHttpClientTest::closingTheClientFailsPendingCalls() {
    HttpResponder server;
    server.route("/hang", {200, {}, {}, 0, true});
    auto client = std::make_unique<BoundedHttpClient>();

    std::vector<QCoro::Task<HttpResponse>> calls;
    for (int i = 0; i < 3; ++i) calls.push_back(client->get(server.url(QStringLiteral("/hang"))));
    // Only two of the three hanging calls reach the server; the third is still waiting for a slot
    // when the client is destroyed.
    QTRY_COMPARE(server.requests.size(), 2);
    client.reset();
    for (auto& call : calls) {
        auto outcome = testing::run(std::move(call));
        QVERIFY(outcome.failure);
        // Sent and queued calls alike must end with HttpNetworkError.
        QVERIFY_THROWS_EXCEPTION(HttpNetworkError, std::rethrow_exception(outcome.failure));
    }
}

void BackendHttpClientTest::envelopeError_data() {
    QTest::addColumn<QByteArray>("reply");
    // A null QString means no error is expected, which differs from an empty string.
    QTest::addColumn<QString>("expected");  // null: not an error
    QTest::newRow("error with text") << QByteArray(R"({"IsError":true,"Error":"No such user"})")
                                     << QStringLiteral("No such user");
    QTest::newRow("error without text")
        << QByteArray(R"({"IsError":true})") << QStringLiteral("Unknown error");
    QTest::newRow("error with empty text")
        << QByteArray(R"({"IsError":true,"Error":""})") << QStringLiteral("Unknown error");
    QTest::newRow("not an error") << QByteArray(R"({"IsError":false,"Error":"stale"})") << QString();
    // Only a JSON boolean true marks an error; the string "true" does not.
    QTest::newRow("flag as text") << QByteArray(R"({"IsError":"true","Error":"x"})") << QString();
    QTest::newRow("no flag") << QByteArray(R"({"Data":1})") << QString();
}

void BackendHttpClientTest::envelopeError() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    const auto error =
        ::envelopeError(QJsonDocument::fromJson(reply).object(), QStringLiteral("Unknown error"));
    // A result is expected exactly when the row gives a non-null text, and its text must then
    // match.
    QCOMPARE(error.has_value(), !expected.isNull());
    if (error) QCOMPARE(*error, expected);
}

// Runs the tests without a GUI; the application's event loop is what delivers the socket and timer
// signals.
QTEST_GUILESS_MAIN(BackendHttpClientTest)
#include "test_backend_http_client.moc"
