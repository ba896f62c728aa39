/*
 * Checks failure injection in the in-memory test store and the type behind SecureStore::shared().
 * setFailure makes write and remove throw SecureStoreError with the given message, while
 * setReadFailure affects only reads. Passing nullopt to both restores normal behaviour, and the
 * stored value survives the failed calls.
 */
#include <QTest>

#include "app/platform/linux/secret_service_store.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"

class MemorySecureStoreTest : public QObject {
    Q_OBJECT

private slots:
    void injectedFailureKeepsMessageAndValues();
    void sharedStoreIsTheKeychain();
};

void MemorySecureStoreTest::injectedFailureKeepsMessageAndValues() {
    MemorySecureStore store;
    QVERIFY(testing::run(store.write(QStringLiteral("hide_fillers"), QStringLiteral("true"))).value);

    const QString message = QStringLiteral("User interaction is not allowed. (-25308)");
    store.setFailure(message);
    // Both mutating operations must fail with the injected message unchanged.
    for (auto* operation : {"write", "remove"}) {
        auto outcome =
            QByteArray(operation) == "write"
                ? testing::run(store.write(QStringLiteral("hide_fillers"), QStringLiteral("false")))
                : testing::run(store.remove(QStringLiteral("hide_fillers")));
        QVERIFY2(outcome.failure, operation);
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const SecureStoreError& error) {
            QCOMPARE(error.message(), message);
        }
    }
    // Reads still work and see the old value.
    QCOMPARE(testing::run(store.read(QStringLiteral("hide_fillers"))).value->value_or(QString()),
             QStringLiteral("true"));

    // Read failures are injected separately, so this is the first point at which reads fail.
    store.setReadFailure(QStringLiteral("locked"));
    QVERIFY(testing::run(store.read(QStringLiteral("hide_fillers"))).failure);

    // nullopt clears the injected failures, and remove and read work again.
    store.setFailure(std::nullopt);
    store.setReadFailure(std::nullopt);
    QVERIFY(testing::run(store.remove(QStringLiteral("hide_fillers"))).value);
    QVERIFY(!testing::run(store.read(QStringLiteral("hide_fillers"))).value->has_value());
}

void MemorySecureStoreTest::sharedStoreIsTheKeychain() {
    // dynamic_cast yields null if shared() is any other store type, so the memory store is not
    // substituted here.
    auto* keychain = dynamic_cast<SecretServiceStore*>(&SecureStore::shared());
    QVERIFY(keychain);
    QCOMPARE(keychain->serviceName(), QStringLiteral("com.orvanta.quillon"));
    // shared() returns the same object on every call.
    QCOMPARE(&SecureStore::shared(), static_cast<SecureStore*>(keychain));
}

QTEST_GUILESS_MAIN(MemorySecureStoreTest)
#include "test_memory_secure_store.moc"
