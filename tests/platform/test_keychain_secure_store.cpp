/*
 * Runs the shared SecureStoreContract checks and a few store-specific ones against
 * KeychainSecureStore on the session's Secret Service. init derives each key from the test
 * function and data row, so tests that share the keychain do not read each other's items. Every
 * store here uses testService, which keeps test items apart from the default service name.
 */
#include <QTest>

#include "app/platform/keychain_secure_store.h"
#include "tests/platform/secure_store_contract.h"
#include "tests/support/coro_wait.h"

// Runs against the Secret Service of the test session (gnome-keyring).
class KeychainSecureStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void writesAndReadsBack_data();
    void writesAndReadsBack();
    void overwriteAndRemove();
    void storesShareItemsByServiceName();
    void readAheadAnswersTheNextReadUnlessChangedMeanwhile();

private:
    // A dedicated service name, distinct from the default one checked in
    // storesShareItemsByServiceName.
    static inline const QString testService = QStringLiteral("com.orvanta.quillon.tests");
    QString key;
};

void KeychainSecureStoreTest::init() {
    // For example "key_writesAndReadsBack_" followed by the row tag, which is unique for each row
    // of each function.
    key = QStringLiteral("key_%1").arg(QString::fromLatin1(QTest::currentTestFunction()));
    if (QTest::currentDataTag()) key += QLatin1Char('_') + QString::fromLatin1(QTest::currentDataTag());
}

void KeychainSecureStoreTest::writesAndReadsBack_data() {
    SecureStoreContract::valueRows();
}

void KeychainSecureStoreTest::writesAndReadsBack() {
    QFETCH(QString, value);
    KeychainSecureStore store(testService);
    // The same store is passed as both writer and reader.
    SecureStoreContract::writesAndReadsBack(store, store, key, value);
}

void KeychainSecureStoreTest::overwriteAndRemove() {
    KeychainSecureStore store(testService);
    // Reading a key that was never written succeeds with an empty optional instead of failing.
    auto absent = testing::run(store.read(QStringLiteral("never_written")));
    QVERIFY2(absent.value, qPrintable(absent.failureText));
    QVERIFY(!absent.value->has_value());

    QVERIFY(testing::run(store.write(key, QStringLiteral("first"))).value);
    QVERIFY(testing::run(store.write(key, QStringLiteral("second"))).value);
    QCOMPARE(testing::run(store.read(key)).value->value_or(QString()), QStringLiteral("second"));

    auto removed = testing::run(store.remove(key));
    QVERIFY2(removed.value, qPrintable(removed.failureText));
    QVERIFY(!testing::run(store.read(key)).value->has_value());
    // Removing what is not there is fine.
    auto again = testing::run(store.remove(key));
    QVERIFY2(again.value, qPrintable(again.failureText));
}

void KeychainSecureStoreTest::storesShareItemsByServiceName() {
    KeychainSecureStore writer(testService);
    KeychainSecureStore reader(testService);
    // Differs only by a suffix. Items are found by service name, so this store sees nothing of the
    // others.
    KeychainSecureStore other(testService + QStringLiteral(".other"));
    QVERIFY(testing::run(writer.write(key, QStringLiteral("shared"))).value);
    QCOMPARE(testing::run(reader.read(key)).value->value_or(QString()), QStringLiteral("shared"));
    QVERIFY(!testing::run(other.read(key)).value->has_value());
    // A default-constructed store uses the application's own service name.
    QCOMPARE(KeychainSecureStore().serviceName(), QStringLiteral("com.orvanta.quillon"));
}

void KeychainSecureStoreTest::readAheadAnswersTheNextReadUnlessChangedMeanwhile() {
    KeychainSecureStore store(testService);
    KeychainSecureStore other(testService);
    SecureStoreContract::readAheadAnswersTheNextReadUnlessChangedMeanwhile(store, other, key);
}

QTEST_GUILESS_MAIN(KeychainSecureStoreTest)
#include "test_keychain_secure_store.moc"
