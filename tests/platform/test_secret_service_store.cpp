/*
 * Tests SecretServiceStore against the session's Secret Service and checks its effects by asking
 * the service directly over D-Bus. The anonymous helpers make blocking calls to
 * org.freedesktop.secrets: itemsOf searches by the user and server attributes, itemProperty reads
 * one item property, and openSessions counts session nodes. Shared contract checks run as in the
 * keychain test. The interop test shows that SecretServiceStore and KeychainSecureStore read,
 * replace and remove each other's items. init gives each function and row its own key.
 */
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QRegularExpression>
#include <QTest>

#include "app/platform/keychain_secure_store.h"
#include "app/platform/linux/secret_service_store.h"
#include "tests/platform/secure_store_contract.h"
#include "tests/support/coro_wait.h"

// Runs against the Secret Service of the test session (gnome-keyring), beside
// QtKeychain, whose items users already have.
class SecretServiceStoreTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void writesAndReadsBack_data();
    void writesAndReadsBack();
    void overwriteAndRemove();
    void readAheadAnswersTheNextReadUnlessChangedMeanwhile();
    void sharesItemsWithQtKeychainBothWays();
    void readsAtOnceShareOneSession();

private:
    static inline const QString testService = QStringLiteral("com.orvanta.quillon.tests.secret");
    QString key;
};

namespace {

// A blocking call on the session bus. Failures come back as an error-type reply, not as an
// exception.
QDBusMessage serviceCall(const QString& path, const QString& interface, const QString& method,
                         const QVariantList& arguments = {}) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message);
}

// The items under a key, as the service itself finds them (every type).
QList<QDBusObjectPath> itemsOf(const QString& service, const QString& key) {
    // The Attributes type must be registered before it can be marshalled into the call.
    secret_service::registerTypes();
    // The user and server attributes by which the two stores here are expected to find an item.
    const secret_service::Attributes attributes{{QStringLiteral("user"), key},
                                                {QStringLiteral("server"), service}};
    const QDBusMessage reply = serviceCall(QStringLiteral("/org/freedesktop/secrets"),
                                           QStringLiteral("org.freedesktop.Secret.Service"),
                                           QStringLiteral("SearchItems"), {QVariant::fromValue(attributes)});
    // A failed search counts as no items.
    if (reply.type() == QDBusMessage::ErrorMessage) return {};
    // SearchItems returns unlocked and locked items as two lists, and both are counted.
    return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0)) +
           qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(1));
}

QVariant itemProperty(const QDBusObjectPath& item, const QString& name) {
    const QDBusMessage reply =
        serviceCall(item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QStringLiteral("org.freedesktop.Secret.Item"), name});
    // Properties.Get wraps the value in a QDBusVariant, which is unwrapped here. An error reply
    // gives an invalid QVariant.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// The sessions the service has open, from its object tree.
int openSessions() {
    const QDBusMessage reply =
        serviceCall(QStringLiteral("/org/freedesktop/secrets/session"),
                    QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QString xml = reply.arguments().value(0).toString();
    // Each open session appears as a child node under the session path in the introspection XML.
    return int(xml.count(QRegularExpression(QStringLiteral("<node name="))));
}

}  // namespace

void SecretServiceStoreTest::init() {
    key = QStringLiteral("key_%1").arg(QString::fromLatin1(QTest::currentTestFunction()));
    if (QTest::currentDataTag()) key += QLatin1Char('_') + QString::fromLatin1(QTest::currentDataTag());
}

void SecretServiceStoreTest::writesAndReadsBack_data() {
    SecureStoreContract::valueRows();
}

void SecretServiceStoreTest::writesAndReadsBack() {
    QFETCH(QString, value);
    SecretServiceStore store(testService);
    // A second store, so nothing but the service can answer.
    SecretServiceStore reader(testService);
    SecureStoreContract::writesAndReadsBack(store, reader, key, value);
}

void SecretServiceStoreTest::overwriteAndRemove() {
    SecretServiceStore store(testService);
    auto absent = testing::run(store.read(QStringLiteral("never_written")));
    QVERIFY2(absent.value, qPrintable(absent.failureText));
    QVERIFY(!absent.value->has_value());

    QVERIFY(testing::run(store.write(key, QStringLiteral("first"))).value);
    QVERIFY(testing::run(store.write(key, QStringLiteral("second"))).value);
    QCOMPARE(testing::run(store.read(key)).value->value_or(QString()), QStringLiteral("second"));
    // Replaced, not added beside the first.
    QCOMPARE(itemsOf(testService, key).size(), 1);
    // Another service name does not see it.
    SecretServiceStore other(testService + QStringLiteral(".other"));
    QVERIFY(!testing::run(other.read(key)).value->has_value());

    auto removed = testing::run(store.remove(key));
    QVERIFY2(removed.value, qPrintable(removed.failureText));
    QVERIFY(!testing::run(store.read(key)).value->has_value());
    QVERIFY(itemsOf(testService, key).isEmpty());
    // Removing what is not there is fine.
    auto again = testing::run(store.remove(key));
    QVERIFY2(again.value, qPrintable(again.failureText));
}

void SecretServiceStoreTest::readAheadAnswersTheNextReadUnlessChangedMeanwhile() {
    SecretServiceStore store(testService);
    SecretServiceStore other(testService);
    SecureStoreContract::readAheadAnswersTheNextReadUnlessChangedMeanwhile(store, other, key);
}

// Users signed in before this store existed keep their tokens, and the other
// way round: one item per key whichever of the two wrote it.
void SecretServiceStoreTest::sharesItemsWithQtKeychainBothWays() {
    // A non-ASCII character shows that both stores encode the secret the same way. The key makes
    // the value distinct per test.
    const QString value = QStringLiteral("refresh-token-ü-%1").arg(key);
    KeychainSecureStore keychain(testService);
    SecretServiceStore store(testService);

    QVERIFY(testing::run(keychain.write(key, value)).value);
    auto read = testing::run(store.read(key));
    QVERIFY2(read.value, qPrintable(read.failureText));
    QCOMPARE(read.value->value_or(QString()), value);

    // Written over QtKeychain's item, not beside it.
    QVERIFY(testing::run(store.write(key, value + QStringLiteral("-2"))).value);
    const QList<QDBusObjectPath> items = itemsOf(testService, key);
    QCOMPARE(items.size(), 1);
    // After this store overwrites the item, its label is the service name.
    QCOMPARE(itemProperty(items.first(), QStringLiteral("Label")).toString(), testService);
    auto readBack = testing::run(keychain.read(key));
    QVERIFY2(readBack.value, qPrintable(readBack.failureText));
    QCOMPARE(readBack.value->value_or(QString()), value + QStringLiteral("-2"));

    // And each one's remove is the other's too.
    QVERIFY(testing::run(store.remove(key)).value);
    QVERIFY(!testing::run(keychain.read(key)).value->has_value());
    QVERIFY(testing::run(keychain.write(key, value)).value);
    QVERIFY(testing::run(keychain.remove(key)).value);
    QVERIFY(!testing::run(store.read(key)).value->has_value());
}

void SecretServiceStoreTest::readsAtOnceShareOneSession() {
    SecretServiceStore writer(testService);
    const QStringList keys{key + QStringLiteral("_a"), key + QStringLiteral("_b"),
                           key + QStringLiteral("_c")};
    for (const QString& k : keys) QVERIFY(testing::run(writer.write(k, k)).value);

    // Must be above zero because the writer has already opened a session.
    const int before = openSessions();
    QVERIFY(before > 0);
    SecretServiceStore store(testService);
    store.readAhead(keys);
    for (const QString& k : keys) QCOMPARE(testing::run(store.read(k)).value->value_or(QString()), k);
    // A second read of a key whose read-ahead was already used still returns the value.
    QCOMPARE(testing::run(store.read(keys.first())).value->value_or(QString()), keys.first());
    // Four reads through the new store cost exactly one more session.
    QCOMPARE(openSessions(), before + 1);
    // Removes the three items so later runs start clean.
    for (const QString& k : keys) QVERIFY(testing::run(store.remove(k)).value);
}

QTEST_GUILESS_MAIN(SecretServiceStoreTest)
#include "test_secret_service_store.moc"
