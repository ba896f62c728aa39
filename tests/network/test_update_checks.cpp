#include <QTest>

#include "app/services/network/update_checks.h"

// Automatic update checks fetch a public feed: off by default when the backend
// is on this machine, on for a deployment.
class TestUpdateChecks : public QObject {
    Q_OBJECT

private slots:
    void defaultFollowsTheBackend_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("loopback") << "http://127.0.0.1:8080" << false;
        QTest::newRow("localhost") << "http://LocalHost:9000/api" << false;
        QTest::newRow("loopback v6") << "http://[::1]:8080" << false;
        QTest::newRow("other loopback address") << "http://127.0.0.2" << false;
        QTest::newRow("deployment") << "https://api.example.com" << true;
        QTest::newRow("another machine on the LAN") << "http://192.168.1.20:8080" << true;
    }
    void defaultFollowsTheBackend() {
        QFETCH(QString, backend);
        QFETCH(bool, enabled);
        QCOMPARE(update_checks::defaultFor(backend), enabled);
    }
};

QTEST_GUILESS_MAIN(TestUpdateChecks)
#include "test_update_checks.moc"
