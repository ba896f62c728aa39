// Plan and quota: the reply read into BillingData and its derived values, the
// fetch's throttle and its failures, against the local backend peer.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <memory>

#include "app/services/accounts/billing_service.h"
#include "tests/peers/backend_peer.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"

using peers::BackendFault;

namespace {

// Path of the billing request, used to count the requests that reached the backend peer and to
// read the body of the last one.
const QString kPath = QStringLiteral("/api/users/userdata");

}  // namespace

// The backend peer is started once for the whole run, while `init` builds a fresh service before
// each test function, so cached data and throttle state never carry from one test to the next.
class TestBilling : public QObject {
    Q_OBJECT

    std::unique_ptr<peers::BackendPeer> m_backend;
    // Fed to the service through `setup.clock`; tests move it forward or back to cross the
    // ten-second throttle window without real waiting.
    QDateTime m_now;
    // Rebuilt in `init`, so each test starts with no cached data and no earlier success for the
    // throttle to measure from.
    std::unique_ptr<BillingService> m_service;
    // Collects every URL handed to the `urlOpener`, which reports success by returning true.
    QList<QUrl> m_opened;

    // Runs the coroutine to completion and folds two cases into `std::nullopt`: the task threw,
    // which logs its failure text, or the task returned no data.
    std::optional<BillingData> fetch(const QString& subid = QStringLiteral("sub-1")) {
        auto outcome = testing::run(m_service->fetchBillingData(subid));
        if (!outcome.value) qWarning() << "fetch threw:" << outcome.failureText;
        return outcome.value ? *outcome.value : std::nullopt;
    }

private slots:
    // One listening peer serves every test; if it cannot listen, its error string becomes the
    // failure message.
    void initTestCase() {
        m_backend = std::make_unique<peers::BackendPeer>();
        QVERIFY2(m_backend->listen(), qPrintable(m_backend->errorString()));
    }

    // Resets the peer's faults, recorded requests and default `subData`, and sets the clock to a
    // fixed noon, so request counts and throttle timings start from known values.
    void init() {
        m_backend->clearFaults();
        m_backend->clearRequests();
        m_backend->setDefaultSubData(peers::BackendPeer::defaultSubData());
        m_now = QDateTime(QDate(2025, 3, 4), QTime(12, 0));
        m_opened.clear();
        BillingServiceSetup setup;
        setup.baseUrl = m_backend->baseUrl();
        // Captures `this` rather than a copy of the time, so later changes to `m_now` reach the
        // service.
        setup.clock = [this] { return m_now; };
        setup.urlOpener = [this](const QUrl& url) {
            m_opened << url;
            return true;
        };
        m_service = std::make_unique<BillingService>(std::move(setup));
    }

    // Below 3600 s the text is whole minutes, rounded half away from zero (90 s is 1.5 min, shown
    // as 2 min). From 3600 s it is hours with one decimal (5400 s is 1.5 hrs). 3599 s shows "60
    // min", so the unit is chosen from the seconds, not from the rounded minutes.
    void formatSeconds_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << qint64(0) << "0 min";
        QTest::newRow("29 rounds down") << qint64(29) << "0 min";
        QTest::newRow("30 rounds up") << qint64(30) << "1 min";
        QTest::newRow("90 half away from zero") << qint64(90) << "2 min";
        QTest::newRow("3599") << qint64(3599) << "60 min";
        QTest::newRow("3600") << qint64(3600) << "1.0 hrs";
        QTest::newRow("5400") << qint64(5400) << "1.5 hrs";
        QTest::newRow("36000") << qint64(36000) << "10.0 hrs";
    }
    void formatSeconds() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(BillingData::_formatSeconds(seconds), text);
    }

    // Each row: the "subData" the backend answers, and what the app derives from it.
    void derivedValues_data() {
        QTest::addColumn<QByteArray>("subData");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<bool>("canTranscribe");
        QTest::addColumn<double>("usagePercent");
        QTest::addColumn<QString>("usageDisplay");

        // Remaining is 300 − 120 = 180 s, shown as "3 min". Usage is 120 / 300 = 0.4.
        QTest::newRow("part used") << QByteArray(R"({"planName":"PRO","maxAllowedSeconds":300,
                "currentMonthUsageSeconds":120,"hourPackRemainingSeconds":0})")
                                   << "PRO" << qint64(180) << true << 0.4 << "3 min remaining";
        // Usage is past the allowance, so the usage percent is 1.0, yet the 600 hour-pack seconds
        // remain and transcribing is still allowed. A missing `planName` reads as "FREE".
        QTest::newRow("over the allowance, hour pack left")
            << QByteArray(R"({"maxAllowedSeconds":300,"currentMonthUsageSeconds":400,
                "hourPackRemainingSeconds":600})")
            << "FREE" << qint64(600) << true << 1.0 << "10 min remaining";
        // With nothing left and no hour pack, remaining is 0 and `canTranscribe` turns false.
        QTest::newRow("all used") << QByteArray(R"({"maxAllowedSeconds":300,"currentMonthUsageSeconds":300})")
                                  << "FREE" << qint64(0) << false << 1.0 << "0 min remaining";
        // Metered with no monthly limit: remaining is 0 but transcribing is allowed, the percent
        // stays 0, and the display shows usage instead (5000 s ≈ 1.39 hrs, shown as 1.4 hrs).
        QTest::newRow("no monthly limit, metered")
            << QByteArray(
                   R"({"maxAllowedSeconds":0,"currentMonthUsageSeconds":5000,"billingMode":"metered"})")
            << "FREE" << qint64(0) << true << 0.0 << "1.4 hrs used";
        // Remaining is 36000 − 5400 = 30600 s and usage is 5400 / 36000 = 0.15. Metered mode with
        // a limit shows "used / limit".
        QTest::newRow("metered with an allowance")
            << QByteArray(
                   R"({"maxAllowedSeconds":36000,"currentMonthUsageSeconds":5400,"billingMode":"metered"})")
            << "FREE" << qint64(30600) << true << 0.15 << "1.5 hrs / 10.0 hrs used";
        // The mode must match "metered" exactly, so "Metered" falls back to the remaining-time
        // display. Missing usage counts as 0, which leaves all 600 s.
        QTest::newRow("billing mode other than metered")
            << QByteArray(R"({"maxAllowedSeconds":600,"billingMode":"Metered"})") << "FREE" << qint64(600)
            << true << 0.0 << "10 min remaining";
        // An empty object takes the defaults: plan "FREE" and a 300 s allowance.
        QTest::newRow("empty subData")
            << QByteArray("{}") << "FREE" << qint64(300) << true << 0.0 << "5 min remaining";
        // Members that are null read the same as members that are absent.
        QTest::newRow("nulls take the defaults")
            << QByteArray(R"({"planName":null,"maxAllowedSeconds":null,"billingMode":null,
                "organizationName":null,"isOrganizationBilling":null})")
            << "FREE" << qint64(300) << true << 0.0 << "5 min remaining";
        // A whole number written as 600.0 is accepted as an integer. Usage is 60 / 600 = 0.1.
        QTest::newRow("whole numbers written as decimals")
            << QByteArray(R"({"maxAllowedSeconds":600.0,"currentMonthUsageSeconds":60})") << "FREE"
            << qint64(540) << true << 0.1 << "9 min remaining";
    }
    void derivedValues() {
        QFETCH(QByteArray, subData);
        QFETCH(QString, plan);
        QFETCH(qint64, remaining);
        QFETCH(bool, canTranscribe);
        QFETCH(double, usagePercent);
        QFETCH(QString, usageDisplay);

        // The row's object becomes the peer's default `subData`, so it is served to the default
        // subid "sub-1" that `fetch()` sends.
        const QJsonDocument document = QJsonDocument::fromJson(subData);
        QVERIFY(document.isObject());
        m_backend->setDefaultSubData(document.object());
        // Log lines are read afterwards through the static `MessageCapture::has` and
        // `MessageCapture::messages`.
        MessageCapture capture;

        const std::optional<BillingData> data = fetch();
        QVERIFY(data);
        QCOMPARE(data->planName, plan);
        QCOMPARE(data->remainingSeconds(), remaining);
        QCOMPARE(data->canTranscribe(), canTranscribe);
        // Compared within a tolerance because a ratio such as 5400 / 36000 is not exact in binary.
        QVERIFY2(qAbs(data->usagePercent() - usagePercent) < 1e-9,
                 qPrintable(QString::number(data->usagePercent())));
        QCOMPARE(data->usageDisplay(), usageDisplay);
        // `remainingFormatted` must match `_formatSeconds` applied to the same remaining seconds.
        QCOMPARE(data->remainingFormatted(), BillingData::_formatSeconds(remaining));
        // On success the service logs the plan and the usage display on one line.
        QVERIFY2(
            MessageCapture::has(QStringLiteral("💳 Billing data loaded: %1 · %2").arg(plan, usageDisplay)),
            qPrintable(MessageCapture::messages.join('\n')));
        // A successful fetch is also stored as the service's cached data.
        QCOMPARE(m_service->cachedData()->remainingSeconds(), remaining);

        // The request body is JSON that carries the subid.
        const auto request = m_backend->lastRequest(kPath);
        QVERIFY(request);
        QCOMPARE(request->json().value("subid").toString(), QString("sub-1"));
    }

    // Data set for "sub-org" alone, so only a fetch with that subid sees these members.
    void allMembersAreRead() {
        m_backend->setSubData("sub-org", QJsonObject{{"planName", "TEAM"},
                                                     {"planID", "team-1"},
                                                     {"isOrganizationBilling", true},
                                                     {"isOrganizationOwner", true},
                                                     {"organizationName", "Acme"},
                                                     {"organizationMemberCount", 7},
                                                     {"billingMode", "metered"}});
        const auto data = fetch("sub-org");
        QVERIFY(data);
        QCOMPARE(data->planID, QString("team-1"));
        QVERIFY(data->isOrganizationBilling && data->isOrganizationOwner);
        QCOMPARE(data->organizationName, std::optional<QString>("Acme"));
        QCOMPARE(data->organizationMemberCount, qint64(7));
        // `isMetered` comes from the exact "metered" billing mode.
        QVERIFY(data->isMetered());
    }

    // A call made less than 10000 ms after the last success returns the cache without a request,
    // whatever the subid. A clock that went backwards gives a negative gap and is throttled too.
    // Exactly 10000 ms later the fetch goes out again.
    void throttleWithinTenSecondsOfASuccess() {
        QVERIFY(fetch());
        QCOMPARE(m_backend->requestCount(kPath), 1);

        MessageCapture capture;
        m_now = m_now.addMSecs(9999);
        QVERIFY(fetch("someone-else"));  // the throttle does not look at the user
        QCOMPARE(m_backend->requestCount(kPath), 1);
        // The log line reports how many milliseconds have passed since the last success.
        QVERIFY(MessageCapture::has("💳 Billing fetch throttled (last 9999ms ago); returning cache"));

        // A clock that went back counts as recent.
        m_now = m_now.addSecs(-3600);
        QVERIFY(fetch());
        QCOMPARE(m_backend->requestCount(kPath), 1);

        // Net offset from the success: 9999 − 3600000 + 3600000 + 1 = 10000 ms.
        m_now = m_now.addSecs(3600).addMSecs(1);  // 10 000 ms after the success
        QVERIFY(fetch());
        QCOMPARE(m_backend->requestCount(kPath), 2);
    }

    // Malformed 200 replies log a "fetch error" line, a missing or null `subData` has its own
    // line, and any other status logs the status and body.
    void failuresKeepThePreviousDataAndAreNotThrottled_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");  // prefix of the logged line

        // A string where an integer belongs fails the whole reply; it is not replaced by a
        // default.
        QTest::newRow("wrong member type")
            << 200 << QByteArray(R"({"subData":{"maxAllowedSeconds":"300"}})") << "❌ Billing fetch error: ";
        // Unlike 600.0, a real fraction is rejected for an integer member.
        QTest::newRow("fraction where an integer belongs")
            << 200 << QByteArray(R"({"subData":{"currentMonthUsageSeconds":1.5}})")
            << "❌ Billing fetch error: ";
        QTest::newRow("boolean as a string")
            << 200 << QByteArray(R"({"subData":{"isOrganizationBilling":"true"}})")
            << "❌ Billing fetch error: ";
        QTest::newRow("subData not an object")
            << 200 << QByteArray(R"({"subData":[1,2]})") << "❌ Billing fetch error: ";
        QTest::newRow("reply not an object") << 200 << QByteArray("[]") << "❌ Billing fetch error: ";
        QTest::newRow("reply not JSON") << 200 << QByteArray("<html>") << "❌ Billing fetch error: ";
        QTest::newRow("no subData") << 200 << QByteArray("{}") << "❌ Billing fetch returned no subData";
        QTest::newRow("null subData")
            << 200 << QByteArray(R"({"subData":null})") << "❌ Billing fetch returned no subData";
        QTest::newRow("status 500") << 500 << QByteArray("boom") << "❌ Billing fetch failed: 500 boom";
    }
    // Four requests reach the peer: a failure with no cache, a success, a failure 11 s later, and
    // a success 1 s after that. The last one would have been throttled if the failure had counted
    // as a success.
    void failuresKeepThePreviousDataAndAreNotThrottled() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);

        MessageCapture capture;
        // Before any success: nothing to answer.
        m_backend->setFault(kPath, BackendFault::body(body, status));
        // With no cache yet, a failure gives no data at all.
        QCOMPARE(fetch(), std::nullopt);
        QVERIFY2(MessageCapture::hasPrefix(line), qPrintable(MessageCapture::messages.join('\n')));

        // After a success the previous data stays.
        m_backend->clearFault(kPath);
        m_backend->setDefaultSubData(QJsonObject{{"planName", "PRO"}, {"maxAllowedSeconds", 600}});
        QCOMPARE(fetch()->planName, QString("PRO"));
        // 11 s takes the clock past the 10 s window, so the failing call really reaches the peer.
        m_now = m_now.addSecs(11);
        m_backend->setFault(kPath, BackendFault::body(body, status));
        const auto kept = fetch();
        QVERIFY(kept);
        QCOMPARE(kept->planName, QString("PRO"));
        QCOMPARE(kept->maxAllowedSeconds, qint64(600));
        QCOMPARE(m_service->cachedData()->maxAllowedSeconds, qint64(600));

        // A failure does not count for the throttle: the next call asks again.
        m_backend->clearFault(kPath);
        m_backend->setDefaultSubData(QJsonObject{{"planName", "MAX"}});
        m_now = m_now.addSecs(1);
        QCOMPARE(fetch()->planName, QString("MAX"));
        QCOMPARE(m_backend->requestCount(kPath), 4);
    }

    // Port 1 on loopback leaves the connection failing. The service was given only a cache holding
    // a default `BillingData`, so the default plan "FREE" is what comes back.
    void unreachableBackendAnswersTheCache() {
        BillingServiceSetup setup;
        setup.baseUrl = QStringLiteral("http://127.0.0.1:1");
        BillingService service(std::move(setup));
        service.setCachedData(BillingData());
        MessageCapture capture;
        const auto outcome = testing::run(service.fetchBillingData("sub-1"));
        // The outer check shows the task finished without throwing; the inner one shows it still
        // returned data.
        QVERIFY(outcome.value && *outcome.value);
        QCOMPARE((*outcome.value)->planName, QString("FREE"));
        QVERIFY(MessageCapture::hasPrefix("❌ Billing fetch error: "));
    }

    // The portal URL is the base URL plus "/Billing". When the opener returns false, an error line
    // is logged, yet the task still finishes with a value.
    void billingPortalOpensTheBackendPage() {
        QVERIFY(testing::run(m_service->openBillingPortal()).value);
        QCOMPARE(m_opened, QList<QUrl>{m_backend->url("/Billing")});

        BillingServiceSetup setup;
        setup.baseUrl = m_backend->baseUrl();
        setup.urlOpener = [](const QUrl&) { return false; };
        BillingService failing(std::move(setup));
        MessageCapture capture;
        QVERIFY(testing::run(failing.openBillingPortal()).value);
        QVERIFY(MessageCapture::hasPrefix("❌ Billing portal error: "));
    }
};

// Uses `QCoreApplication`, so the coroutines and the peer run without a GUI.
QTEST_GUILESS_MAIN(TestBilling)
#include "test_billing.moc"
