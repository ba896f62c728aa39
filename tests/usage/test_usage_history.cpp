// Usage history: the backend reply read into sessions and per-day totals, and
// the duration text, against the local backend peer. Local time is New York's
// (UTC-5, UTC-4 in summer) so that UTC midnight and local midnight differ.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <ctime>
#include <limits>
#include <memory>

#include "app/global/duration_format.h"
#include "app/services/accounts/usage_history_service.h"
#include "app/services/network/backend_http_client.h"
#include "tests/peers/backend_peer.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"

using peers::BackendFault;

namespace {

// Builds one session row for the reply. A key is left out entirely when its argument is Undefined,
// so rows can tell an absent key from an explicit JSON null. The duration defaults to Undefined,
// so row(date) has a date and no durationSeconds key at all.
QJsonObject row(const QJsonValue& date, const QJsonValue& duration = QJsonValue::Undefined) {
    QJsonObject object;
    if (!date.isUndefined()) object.insert("date", date);
    if (!duration.isUndefined()) object.insert("durationSeconds", duration);
    return object;
}

}  // namespace

// One backend peer and one service are shared by every slot. init resets the peer's faults and
// recorded requests before each slot and each data row, so a fault set in one row cannot leak into
// the next.
class TestUsageHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<peers::BackendPeer> m_backend;
    // Built once in initTestCase against the shared peer's URL. Slots that need another address,
    // such as a port nothing listens on, build their own service.
    std::unique_ptr<UsageHistoryService> m_service;

    // Runs the fetch coroutine to completion. An empty outcome.value means the task threw; that is
    // logged and folded into nullopt, the same result as a service that returned no data. Slots
    // that must tell the two apart call testing::run themselves.
    std::optional<UsageHistoryData> fetch(const QString& subid) {
        auto outcome = testing::run(m_service->fetchUsageHistory(subid));
        if (!outcome.value) qWarning() << "fetch threw:" << outcome.failureText;
        return outcome.value ? *outcome.value : std::nullopt;
    }

private slots:
    // The zone must be set and tzset called before any local time is computed, or conversions
    // would use the machine's own zone. The winter offset check makes a system without that zone
    // fail here instead of in every date comparison below.
    void initTestCase() {
        qputenv("TZ", "America/New_York");
        tzset();
        const QDateTime winter(QDate(2025, 1, 15), QTime(12, 0), Qt::LocalTime);
        QCOMPARE(winter.offsetFromUtc(), -5 * 3600);

        m_backend = std::make_unique<peers::BackendPeer>();
        // The peer must be listening before baseUrl is read for the service.
        QVERIFY2(m_backend->listen(), qPrintable(m_backend->errorString()));
        m_service = std::make_unique<UsageHistoryService>(std::make_unique<BoundedHttpClient>(),
                                                          m_backend->baseUrl());
    }

    void init() {
        m_backend->clearFaults();
        m_backend->clearRequests();
    }

    // The expected texts show the rules: negatives clamp to 0sec and hours are never rolled into
    // days (90061 = 25·3600 + 60 + 1 gives 25h 1min 1sec). Zero parts are left out, so 3605 = 1h
    // 0min 5sec reads 1h 5sec and 7260 = 2h 1min 0sec reads 2h 1min.
    void durationText_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << "0sec";
        QTest::newRow("zero") << qint64(0) << "0sec";
        QTest::newRow("45") << qint64(45) << "45sec";
        QTest::newRow("59") << qint64(59) << "59sec";
        QTest::newRow("60") << qint64(60) << "1min";
        QTest::newRow("3600") << qint64(3600) << "1h";
        QTest::newRow("3605") << qint64(3605) << "1h 5sec";
        QTest::newRow("3661") << qint64(3661) << "1h 1min 1sec";
        QTest::newRow("7260") << qint64(7260) << "2h 1min";
        QTest::newRow("over a day") << qint64(90061) << "25h 1min 1sec";
    }

    void durationText() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatDurationFromSeconds(seconds), text);
    }

    // Accepted dates are a bare date, taken as local midnight, or a timestamp with Z, with a
    // ±hh:mm, ±hhmm or ±hh offset, or with no zone, taken as local. Digits past milliseconds are
    // cut, not rounded (.1234567 gives .123). An absent or null duration counts as 0 and an
    // integral double is accepted, while a fractional, text or boolean duration refuses the row.
    void sessionFromJson_data() {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<QString>("local");  // local time, yyyy-MM-ddTHH:mm:ss.zzz; empty: refused
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("date only: local midnight")
            << row("2025-03-04", 30) << "2025-03-04T00:00:00.000" << 30ll;
        // 02:30 UTC in winter is five hours back, 21:30 on the previous local day, so the local
        // date differs from the UTC date.
        QTest::newRow("UTC early morning is the previous local day")
            << row("2025-03-04T02:30:00Z", 30) << "2025-03-03T21:30:00.000" << 30ll;
        // In summer the offset is four hours: 12:00 UTC reads 08:00 local.
        QTest::newRow("summer time") << row("2025-07-04T12:00:00Z", 1) << "2025-07-04T08:00:00.000" << 1ll;
        QTest::newRow("long fraction")
            << row("2025-03-04T02:30:00.1234567Z", 1) << "2025-03-03T21:30:00.123" << 1ll;
        QTest::newRow("offset") << row("2025-03-04T10:00:00+02:00", 1) << "2025-03-04T03:00:00.000" << 1ll;
        // 10:00 at -01:30 is 11:30 UTC, and five hours back gives 06:30 local.
        QTest::newRow("offset without colon")
            << row("2025-03-04T10:00:00-0130", 1) << "2025-03-04T06:30:00.000" << 1ll;
        // 10:00 at +01 is 09:00 UTC, which is 04:00 local.
        QTest::newRow("hour-only offset")
            << row("2025-03-04T10:00:00+01", 1) << "2025-03-04T04:00:00.000" << 1ll;
        QTest::newRow("no zone: local as given")
            << row("2025-03-04T10:00:00", 1) << "2025-03-04T10:00:00.000" << 1ll;
        QTest::newRow("no seconds") << row("2025-03-04T10:00Z", 1) << "2025-03-04T05:00:00.000" << 1ll;
        QTest::newRow("duration absent") << row("2025-03-04") << "2025-03-04T00:00:00.000" << 0ll;
        QTest::newRow("duration null")
            << row("2025-03-04", QJsonValue::Null) << "2025-03-04T00:00:00.000" << 0ll;
        QTest::newRow("duration written as 12.0")
            << row("2025-03-04", 12.0) << "2025-03-04T00:00:00.000" << 12ll;

        QTest::newRow("no date") << row(QJsonValue::Undefined, 5) << "" << 0ll;
        QTest::newRow("date null") << row(QJsonValue::Null, 5) << "" << 0ll;
        QTest::newRow("date a number") << row(20250304, 5) << "" << 0ll;
        QTest::newRow("date words") << row("yesterday", 5) << "" << 0ll;
        QTest::newRow("date empty") << row("", 5) << "" << 0ll;
        QTest::newRow("month 13") << row("2025-13-01", 5) << "" << 0ll;
        QTest::newRow("30 February") << row("2025-02-30T10:00:00Z", 5) << "" << 0ll;
        QTest::newRow("hour 25") << row("2025-03-04T25:00:00Z", 5) << "" << 0ll;
        // Offsets must be below 24 hours and written with two or four digits. The +01 and -0130
        // rows above pass, while +24:00 and +013 refuse the row.
        QTest::newRow("offset 24h") << row("2025-03-04T10:00:00+24:00", 5) << "" << 0ll;
        QTest::newRow("offset of three digits") << row("2025-03-04T10:00:00+013", 5) << "" << 0ll;
        QTest::newRow("trailing text") << row("2025-03-04T10:00:00Zjunk", 5) << "" << 0ll;
        QTest::newRow("duration fractional") << row("2025-03-04", 12.5) << "" << 0ll;
        QTest::newRow("duration text") << row("2025-03-04", "12") << "" << 0ll;
        QTest::newRow("duration boolean") << row("2025-03-04", true) << "" << 0ll;
    }

    // Accepted rows must come back in Qt::LocalTime, so a stamp kept in UTC or with its offset
    // fails the timeSpec check even if its text matched. Only UsageHistoryError counts as a
    // refusal; any other exception type is not treated as one.
    void sessionFromJson() {
        QFETCH(QJsonObject, object);
        QFETCH(QString, local);
        QFETCH(qint64, seconds);
        try {
            const UsageSession session = UsageSession::fromJson(object);
            QVERIFY2(!local.isEmpty(), "accepted a malformed row");
            QCOMPARE(session.date.timeSpec(), Qt::LocalTime);
            QCOMPARE(session.date.toString("yyyy-MM-ddTHH:mm:ss.zzz"), local);
            QCOMPARE(session.durationSeconds, seconds);
        } catch (const UsageHistoryError& e) {
            QVERIFY2(local.isEmpty(), e.what());
        }
    }

    // Sessions must come back newest first whatever the reply order, checked pairwise over
    // neighbouring sessions.
    void historyGroupsByLocalDay() {
        QJsonArray rows;                          // deliberately not in time order
        rows << row("2025-03-04T04:30:00Z", 600)  // 2025-03-03 23:30 local
             << row("2025-03-05T12:00:00Z", 30)   // 2025-03-05 07:00
             << row("2025-03-04T05:30:00Z", 60)   // 2025-03-04 00:30, just after local midnight
             << row("2025-03-03T15:00:00Z", 120)  // 2025-03-03 10:00
             << row("2025-03-05T13:00:00Z");      // 2025-03-05 08:00, no duration
        m_backend->setUsageSessions("user-1", rows);
        MessageCapture capture;

        const auto data = fetch("user-1");
        QVERIFY(data);
        // The peer records the request body, whose subid field must carry the id passed to fetch.
        QCOMPARE(m_backend->lastRequest("/api/transcripts/usage-history")->json().value("subid").toString(),
                 QString("user-1"));
        QCOMPARE(data->sessions().size(), 5);
        for (qsizetype i = 1; i < data->sessions().size(); ++i)
            QVERIFY(data->sessions().at(i - 1).date >= data->sessions().at(i).date);
        // 600 + 30 + 60 + 120 + 0 = 810, with the row without a duration counting as 0.
        QCOMPARE(data->totalSeconds(), 810);
        // The 04:30Z row is 23:30 on the earlier local day, so that day sums 600 + 120 = 720. The
        // 05:30Z row lands just after local midnight and alone gives 60, and the latest day holds
        // 30 plus the row with no duration. Days are keyed yyyy-MM-dd and listed newest first.
        const QList<QPair<QString, qint64>> expected = {
            {"2025-03-05", 30}, {"2025-03-04", 60}, {"2025-03-03", 720}};
        QCOMPARE(data->dailyUsage(), expected);
        // The log line reports the session count, here all five rows including the one without a
        // duration.
        QVERIFY(MessageCapture::messages.contains("📊 Usage history loaded: 5 sessions"));
    }

    // Each row may claim up to 9e15 s; two thousand of them stay at the limit instead of wrapping.
    void hugeDurationsSaturateTheTotals() {
        // 9e15 lies below 2^53, so each duration is an exact integral double and passes fromJson's
        // integral check. 2000 of them sum to 1.8e19, past the qint64 range of about 9.22e18, so
        // both signs push the totals past their limit.
        for (const qint64 seconds : {qint64(9e15), qint64(-9e15)}) {
            const UsageSession session = UsageSession::fromJson(row("2025-03-04T10:00:00", double(seconds)));
            // All 2000 copies share one local day, so dailyUsage holds a single entry that must
            // clamp the same way as the total.
            const UsageHistoryData data(QList<UsageSession>(2000, session));
            const qint64 limit =
                seconds > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
            QCOMPARE(data.totalSeconds(), limit);
            QCOMPARE(data.dailyUsage(), (QList<QPair<QString, qint64>>{{"2025-03-04", limit}}));
        }
    }

    // An empty sessions array is a successful fetch: the optional holds data with no sessions, a
    // zero total and no days. A failure, by contrast, yields nullopt.
    void emptyHistoryIsDataNotNone() {
        m_backend->setUsageSessions("user-empty", QJsonArray());
        const auto data = fetch("user-empty");
        QVERIFY(data);
        QVERIFY(data->sessions().isEmpty());
        QCOMPARE(data->totalSeconds(), 0);
        QVERIFY(data->dailyUsage().isEmpty());
    }

    // Each logged text is matched as a substring of a captured message. Session indexes in the
    // messages count from zero, so the second row of a reply is session 1. One bad row fails the
    // whole fetch rather than being dropped.
    void failedFetches_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("logged");
        QTest::newRow("status 500") << 500 << QByteArray("{}") << "❌ Usage history fetch failed: 500";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>")
                                  << "❌ Usage history fetch error: the reply is not JSON";
        QTest::newRow("a list") << 200 << QByteArray("[]")
                                << "❌ Usage history fetch error: the reply is not a JSON object";
        QTest::newRow("no sessions") << 200 << QByteArray("{}")
                                     << "❌ Usage history fetch error: \"sessions\"";
        QTest::newRow("sessions an object")
            << 200 << QByteArray(R"({"sessions":{}})") << "❌ Usage history fetch error: \"sessions\"";
        QTest::newRow("row without date")
            << 200 << QByteArray(R"({"sessions":[{"date":"2025-03-04"},{"durationSeconds":5}]})")
            << "❌ Usage history fetch error: session 1: \"date\"";
        // A row that is a number rather than an object gets its own message with its index, apart
        // from a row missing a key.
        QTest::newRow("row not an object") << 200 << QByteArray(R"({"sessions":[{"date":"2025-03-04"},5]})")
                                           << "❌ Usage history fetch error: session 1 is not a JSON object";
        QTest::newRow("duration as text")
            << 200 << QByteArray(R"({"sessions":[{"date":"2025-03-04","durationSeconds":"5"}]})")
            << "❌ Usage history fetch error: session 0: \"durationSeconds\"";
    }

    // The fault replaces the usage-history reply with the row's body and status. The fetch must
    // give no data, whether the service threw or returned nullopt, and log the expected text.
    void failedFetches() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, logged);
        m_backend->setFault("/api/transcripts/usage-history", BackendFault::body(body, status));
        MessageCapture capture;
        QVERIFY(!fetch("user-1"));
        QVERIFY2(!MessageCapture::messages.filter(logged).isEmpty(),
                 qPrintable(MessageCapture::messages.join('\n')));
    }

    // Listening and then shutting the peer down leaves a URL on which nothing answers.
    void unreachableBackend() {
        peers::BackendPeer gone;
        QVERIFY(gone.listen());
        const QString url = gone.baseUrl();
        gone.shutdown();
        UsageHistoryService service(std::make_unique<BoundedHttpClient>(), url);
        MessageCapture capture;
        const auto outcome = testing::run(service.fetchUsageHistory("user-1"));
        // The fetch must finish without throwing (value present) and still give no data, with the
        // connection error logged.
        QVERIFY(outcome.value && !*outcome.value);
        QVERIFY(!MessageCapture::messages.filter("❌ Usage history fetch error: ").isEmpty());
    }

    // While the provider returns no sub, fetch() gives no data and sends no request at all; once
    // sub is set it fetches that user. The lambda captures the local by reference, so the provider
    // is cleared at the end because the shared service outlives this slot.
    void signedInUserFromTheSubProvider() {
        m_backend->setUsageSessions("user-2", QJsonArray{row("2025-03-04", 7)});
        std::optional<QString> sub;
        m_service->setSubProvider([&sub] { return sub; });

        auto outcome = testing::run(m_service->fetchUsageHistory());
        QVERIFY(outcome.value && !*outcome.value);
        QCOMPARE(m_backend->requestCount("/api/transcripts/usage-history"), 0);

        sub = "user-2";
        outcome = testing::run(m_service->fetchUsageHistory());
        QVERIFY(outcome.value && *outcome.value);
        QCOMPARE((*outcome.value)->totalSeconds(), 7);
        m_service->setSubProvider({});
    }
};

QTEST_GUILESS_MAIN(TestUsageHistory)
#include "test_usage_history.moc"
