#include <QTest>

#include "app/platform/keychain_secure_store.h"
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
    static inline const QString testService = QStringLiteral("com.orvanta.quillon.tests");
    QString key;
};

void KeychainSecureStoreTest::init() {
    key = QStringLiteral("key_%1").arg(QString::fromLatin1(QTest::currentTestFunction()));
    if (QTest::currentDataTag()) key += QLatin1Char('_') + QString::fromLatin1(QTest::currentDataTag());
}

void KeychainSecureStoreTest::writesAndReadsBack_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("true");
    QTest::newRow("unicode") << QStringLiteral("Grüße, Zoë — 你好 👋🏽");
    QTest::newRow("json") << QStringLiteral(R"({"mode-1":"control+option+k","ä":"\"quoted\""})");
    QTest::newRow("empty") << QString(QLatin1String(""));
    QTest::newRow("long") << QString(20000, QLatin1Char('x'));
}

void KeychainSecureStoreTest::writesAndReadsBack() {
    QFETCH(QString, value);
    KeychainSecureStore store(testService);
    auto written = testing::run(store.write(key, value));
    QVERIFY2(written.value, qPrintable(written.failureText));
    auto read = testing::run(store.read(key));
    QVERIFY2(read.value, qPrintable(read.failureText));
    QVERIFY(read.value->has_value());
    QCOMPARE(read.value->value(), value);
}

void KeychainSecureStoreTest::overwriteAndRemove() {
    KeychainSecureStore store(testService);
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
    KeychainSecureStore other(testService + QStringLiteral(".other"));
    QVERIFY(testing::run(writer.write(key, QStringLiteral("shared"))).value);
    QCOMPARE(testing::run(reader.read(key)).value->value_or(QString()), QStringLiteral("shared"));
    QVERIFY(!testing::run(other.read(key)).value->has_value());
    QCOMPARE(KeychainSecureStore().serviceName(), QStringLiteral("com.orvanta.quillon"));
}

// A read started ahead answers the next read of its key; a write or remove
// made after it (through this store) is what later reads see.
void KeychainSecureStoreTest::readAheadAnswersTheNextReadUnlessChangedMeanwhile() {
    KeychainSecureStore store(testService);
    const QString gone = key + QStringLiteral("_gone");
    QVERIFY(testing::run(store.write(key, QStringLiteral("before"))).value);
    QVERIFY(testing::run(store.write(gone, QStringLiteral("before"))).value);

    store.readAhead({key, gone});
    QCOMPARE(testing::run(store.read(key)).value->value_or(QString()), QStringLiteral("before"));
    QVERIFY(testing::run(store.remove(gone)).value);
    QVERIFY(!testing::run(store.read(gone)).value->has_value());

    store.readAhead({key});
    QVERIFY(testing::run(store.write(key, QStringLiteral("after"))).value);
    QCOMPARE(testing::run(store.read(key)).value->value_or(QString()), QStringLiteral("after"));
    // Taken once: the next read asks the keychain again.
    KeychainSecureStore other(testService);
    QVERIFY(testing::run(other.write(key, QStringLiteral("elsewhere"))).value);
    QCOMPARE(testing::run(store.read(key)).value->value_or(QString()), QStringLiteral("elsewhere"));
    QVERIFY(testing::run(store.remove(key)).value);
}

QTEST_GUILESS_MAIN(KeychainSecureStoreTest)
#include "test_keychain_secure_store.moc"
