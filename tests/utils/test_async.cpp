#include <QCoroTask>
#include <QTest>
#include <memory>
#include <stdexcept>

#include "app/platform/secure_store.h"
#include "app/utils/async.h"

namespace {

// Fails after a turn of the event loop, the way a network or keychain call does.
QCoro::Task<> failLater(QString message) {
    co_await delay(1);
    throw SecureStoreError(message);
}

QCoro::Task<> failAtOnce() {
    throw std::runtime_error("refused");
    co_return;
}

QCoro::Task<> succeedLater(bool* ran) {
    co_await delay(1);
    *ran = true;
}

}  // namespace

class TestAsync : public QObject {
    Q_OBJECT

private slots:
    void failureOfReportsTheFailureInsteadOfThrowing();
    void failureOfIsEmptyWhenTheWorkSucceeds();
    void delayEndsWhenItsObjectGoesAway();
};

void TestAsync::failureOfReportsTheFailureInsteadOfThrowing() {
    // Non-ASCII text must survive the trip through std::exception::what().
    const std::optional<QString> later = QCoro::waitFor(failureOf(failLater(u"Schlüsselbund gesperrt"_qs)));
    QCOMPARE(later, std::optional<QString>(u"Schlüsselbund gesperrt"_qs));

    const std::optional<QString> atOnce = QCoro::waitFor(failureOf(failAtOnce()));
    QCOMPARE(atOnce, std::optional<QString>(u"refused"_qs));
}

void TestAsync::failureOfIsEmptyWhenTheWorkSucceeds() {
    bool ran = false;
    const std::optional<QString> failure = QCoro::waitFor(failureOf(succeedLater(&ran)));
    QVERIFY(!failure);
    QVERIFY(ran);
}

// A wait tied to an object ends on the next turn after the object is destroyed,
// long before its time; one without an object runs its full time.
void TestAsync::delayEndsWhenItsObjectGoesAway() {
    auto owner = std::make_unique<QObject>();
    bool tiedDone = false;
    bool plainDone = false;
    auto tied = [](const QObject* context, bool* done) -> QCoro::Task<> {
        co_await delay(60000, context);
        *done = true;
    }(owner.get(), &tiedDone);
    auto plain = [](bool* done) -> QCoro::Task<> {
        co_await delay(300);
        *done = true;
    }(&plainDone);
    QTest::qWait(50);
    QVERIFY(!tiedDone);
    owner.reset();
    QVERIFY(!tiedDone);
    QTRY_VERIFY_WITH_TIMEOUT(tiedDone, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(plainDone, 5000);
}

QTEST_GUILESS_MAIN(TestAsync)
#include "test_async.moc"
