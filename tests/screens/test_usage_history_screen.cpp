// The usage history screen against the backend peer, signed in for real
// through the OpenID provider peer, with the date injected.
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStackedWidget>
#include <QTest>

#include "app/screens/usage_chart.h"
#include "app/screens/usage_history_screen.h"
#include "app/services/network/backend_http_client.h"
#include "app/widgets/text_label.h"
#include "tests/shell/sign_in_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/screenshots.h"

namespace {
// In milliseconds. Used to wait until the screen has loaded, since the data comes from the backend
// peer.
constexpr int kWait = 10000;
// Faults set on this path replace the backend's usage-history reply.
const QString kPath = QStringLiteral("/api/transcripts/usage-history");

// Builds a date-time from a day and a clock time, using the default local time spec of the
// two-argument QDateTime constructor.
QDateTime at(QDate day, int hour, int minute) {
    return QDateTime(day, QTime(hour, minute));
}
}  // namespace

// Signs in once for the whole class in initTestCase. init() then empties the backend's sessions
// for this user and clears faults, so no test sees another test's data.
class TestUsageHistoryScreen : public QObject {
    Q_OBJECT

    SignInRig m_rig;
    MemorySecureStore m_store;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<UsageHistoryService> m_service;
    std::unique_ptr<QStackedWidget> m_window;
    QPointer<UsageHistoryScreen> m_screen;
    // The signed-in user's subject, used as the key for that user's sessions on the backend.
    QString m_sub;

    // Opens the screen as of `today` and waits until it has loaded.
    void open(QDate today) {
        m_window = std::make_unique<QStackedWidget>();
        m_window->resize(520, 760);
        m_window->addWidget(new QWidget);
        // today is captured by value, so the screen's notion of the date stays fixed for the whole
        // test.
        m_screen = new UsageHistoryScreen(*m_auth, m_service.get(), [today] { return today; });
        m_window->addWidget(m_screen);
        m_window->setCurrentWidget(m_screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_screen->isLoading(), kWait);
    }
    // Null when no chart is shown. badReplies relies on this after a failed load.
    UsageChart* chart() const { return m_screen->findChild<UsageChart*>(); }
    QString label(const char* name) const {
        auto* l = m_screen->findChild<TextLabel*>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(m_rig.start(&error), qPrintable(error));
        m_rig.reset();
        m_auth = m_rig.newAuth(&m_store);
        // value_or(false) counts a login that gave no value as a failure.
        QVERIFY(testing::run(m_auth->login()).value.value_or(false));
        m_sub = m_auth->user()->sub;
        // Built after login, from the rig's backend URL, and shared by every test.
        m_service = std::make_unique<UsageHistoryService>(buildBoundedHttpClient(), m_rig.backend.baseUrl());
    }

    void init() {
        screenshots::setDark(false);
        m_rig.backend.setUsageSessions(m_sub, {});
        m_rig.backend.clearFaults();
    }
    void cleanup() { m_window.reset(); }

    void monthShapesTheChart_data() {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("days");
        QTest::addColumn<double>("barWidth");
        QTest::addColumn<QStringList>("bottom");
        // February 2026 has 28 days and bar width 8.0. April and December have 30 and 31 days,
        // both with width 6.0. The last bottom label is always the month's final day.
        QTest::newRow("28 days") << QDate(2026, 2, 10) << 28 << 8.0
                                 << QStringList{"1", "5", "10", "15", "20", "25", "28"};
        QTest::newRow("30 days") << QDate(2026, 4, 30) << 30 << 6.0
                                 << QStringList{"1", "5", "10", "15", "20", "25", "30"};
        QTest::newRow("31 days") << QDate(2026, 12, 1) << 31 << 6.0
                                 << QStringList{"1", "5", "10", "15", "20", "25", "31"};
    }
    void monthShapesTheChart() {
        QFETCH(QDate, today);
        QFETCH(int, days);
        QFETCH(double, barWidth);
        QFETCH(QStringList, bottom);
        // Day 3 of today's month. For 10 Feb 2026: addDays(-10 + 3) moves back 7 days to 3 Feb,
        // with a 90-second session at 09:00.
        m_rig.backend.addUsageSession(m_sub, at(today.addDays(-today.day() + 3), 9, 0), 90);
        open(today);
        QCOMPARE(chart()->dayCount(), days);
        QCOMPARE(chart()->barWidth(), barWidth);
        QCOMPARE(chart()->barRect(3).width(), barWidth);
        QCOMPARE(chart()->bottomLabels(), bottom);
        // Day 3 holds 90 seconds: a 1.5-minute bar with its tooltip; an empty day has none.
        QCOMPARE(chart()->barValue(3), 1.5);
        QCOMPARE(chart()->tooltipFor(3), std::optional<QString>("Day 3\n1min 30sec"));
        QCOMPARE(chart()->tooltipFor(4), std::optional<QString>());
        // Hit-testing the centre of bar 3 must map back to day 3.
        QCOMPARE(chart()->dayAt(chart()->barRect(3).center()), std::optional<int>(3));
        QCOMPARE(label("sessionCount"), QString("1"));
        // The singular caption, because the count is 1.
        QCOMPARE(label("sessionCountCaption"), QString("session"));
    }

    void emptyMonth() {
        open(QDate(2026, 3, 15));
        // With no sessions the top of the scale is 1.2 and the only left label is 1.0, with no 0
        // label.
        QCOMPARE(chart()->topOfScale(), 1.2);
        QCOMPARE(chart()->leftLabelValues(), QList<double>{1.0});
        QVERIFY(!chart()->leftLabelValues().contains(0.0));
        QCOMPARE(label("totalUsage"), QString("0sec"));
        QCOMPARE(label("sessionCount"), QString("0"));
        // The plural caption for a count of 0.
        QCOMPARE(label("sessionCountCaption"), QString("sessions"));
        QCOMPARE(label("noSessions"), QString("No sessions this month"));
        for (bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(20);
            screenshots::save(m_screen, QString("usage_empty_%1").arg(dark ? "dark" : "light"));
        }
    }

    // Scale, grid and labels follow the busiest day; other months count but get no bar.
    void sessionsAndScale() {
        const QDate today(2026, 12, 15);
        // Day 14 holds 600 + 300 = 900 seconds, a 15-minute bar. 18.0 is 1.2 × 15, and the empty
        // month's 1.2 is 1.2 × 1.
        m_rig.backend.addUsageSession(m_sub, at(QDate(2026, 12, 14), 14, 5), 600);  // 10 min
        m_rig.backend.addUsageSession(m_sub, at(QDate(2026, 12, 14), 16, 0), 300);  // 15 min that day
        m_rig.backend.addUsageSession(m_sub, at(QDate(2026, 12, 2), 8, 30), 61);
        m_rig.backend.addUsageSession(m_sub, at(QDate(2026, 11, 30), 23, 59), 3600);
        open(today);
        QCOMPARE(chart()->barValue(14), 15.0);
        QCOMPARE(chart()->topOfScale(), 18.0);
        QCOMPARE(chart()->gridInterval(), 5.0);
        // Grid lines every 5 minutes up to the busiest bar. No label appears at 0 or above 15,
        // although the scale reaches 18.
        QCOMPARE(chart()->leftLabelValues(), (QList<double>{5, 10, 15}));
        // 17.9 is shown as "17m", so the label drops the fraction.
        QCOMPARE(UsageChart::leftLabel(17.9), QString("17m"));
        // 600 + 300 + 61 + 3600 = 4561 s, or 1 h 16 min 1 s. The November session counts toward
        // the total.
        QCOMPARE(label("totalUsage"), QString("1h 16min 1sec"));
        QCOMPARE(label("sessionCount"), QString("4"));
        const QStringList dates =
            m_screen->findChild<QWidget*>("sessionRows")->property("dates").toStringList();
        // The session rows are listed newest first, across the month boundary.
        QCOMPARE(dates, (QStringList{"Dec 14, 2026 16:00", "Dec 14, 2026 14:05", "Dec 2, 2026 08:30",
                                     "Nov 30, 2026 23:59"}));
        for (bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(20);
            const QImage image =
                screenshots::save(m_screen, QString("usage_month_%1").arg(dark ? "dark" : "light"));
            // The busiest bar is drawn in the accent blue.
            QVERIFY(screenshots::containsColor(chart(), image, ui::color(ui::ColorRole::accent, dark), 30));
        }
    }

    // Replies the screen cannot use: "Could not load usage history" or the entry left out.
    void badReplies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // Rows with -1 expect the load-failed label and no chart. A non-negative value is the
        // expected session count.
        QTest::addColumn<int>("sessions");  // -1: could not load
        QTest::newRow("server error") << QByteArray("{}") << 500 << -1;
        QTest::newRow("not json") << QByteArray("<html>") << 200 << -1;
        QTest::newRow("sessions missing") << QByteArray("{}") << 200 << -1;
        QTest::newRow("sessions wrong type") << QByteArray(R"({"sessions":"x"})") << 200 << -1;
        QTest::newRow("date wrong type")
            << QByteArray(R"({"sessions":[{"date":5,"durationSeconds":3}]})") << 200 << -1;
        QTest::newRow("duration wrong type")
            << QByteArray(R"({"sessions":[{"date":"2026-12-01T10:00:00","durationSeconds":"3"}]})") << 200
            << -1;
        // The -50 s session on 1 Dec is dropped and the 30 s one on 2 Dec is kept. Day 1 then has
        // no bar and the total is 30 s.
        QTest::newRow("negative duration left out")
            << QByteArray(R"({"sessions":[{"date":"2026-12-01T10:00:00","durationSeconds":-50},)"
                          R"({"date":"2026-12-02T10:00:00","durationSeconds":30}]})")
            << 200 << 1;
    }
    void badReplies() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, sessions);
        m_rig.backend.setFault(kPath, peers::BackendFault::body(body, status));
        open(QDate(2026, 12, 15));
        if (sessions < 0) {
            QCOMPARE(label("loadFailed"), UsageHistoryScreen::loadFailedText);
            // The failure text must be visible, and no chart is built.
            QVERIFY(m_screen->findChild<TextLabel*>("loadFailed")->isVisible());
            QVERIFY(!chart());
            return;
        }
        QCOMPARE(label("sessionCount"), QString::number(sessions));
        QCOMPARE(chart()->barValue(1), 0.0);
        QCOMPARE(label("totalUsage"), QString("30sec"));
    }

    void thousandSessionsAndScreenshotOfFailure() {
        // Days 1–28 (i % 28), hours i % 24, minutes i % 60, durations 30–119 s, all in December.
        for (int i = 0; i < 1000; ++i)
            m_rig.backend.addUsageSession(m_sub, at(QDate(2026, 12, 1 + i % 28), i % 24, i % 60),
                                          30 + i % 90);
        open(QDate(2026, 12, 28));
        QCOMPARE(label("sessionCount"), QString("1000"));
        m_window.reset();
        // The second open gets a 503 for the same request, giving the failure screen that is saved
        // as a picture.
        m_rig.backend.setFault(kPath, peers::BackendFault::status(503));
        open(QDate(2026, 12, 28));
        screenshots::save(m_screen, "usage_failed_light");
    }
};

QTEST_MAIN(TestUsageHistoryScreen)
#include "test_usage_history_screen.moc"
