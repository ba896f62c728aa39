#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform/keychain_secure_store.h"
#include "tests/support/coro_wait.h"

// The keychain store with no Secret Service reachable: every operation fails
// with the platform's message, is logged, and nothing is written in clear.
class KeychainUnavailableTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesEveryOperation();

private:
    QTemporaryDir home;
};

void KeychainUnavailableTest::initTestCase() {
    QVERIFY(home.isValid());
    // Before the first keychain job: the bus address is read on first use.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=%1/no-bus").arg(home.path()).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
}

void KeychainUnavailableTest::refusesEveryOperation() {
    const QString secret = QStringLiteral("refresh-token-5f0c2a");
    KeychainSecureStore store;

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^⚠️ secure store: .*write.*access_token")));
    auto written = testing::run(store.write(QStringLiteral("access_token"), secret));
    QVERIFY(written.failure);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, std::rethrow_exception(written.failure));
    QVERIFY(!written.failureText.isEmpty());

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^⚠️ secure store: .*read.*access_token")));
    auto read = testing::run(store.read(QStringLiteral("access_token")));
    QVERIFY(read.failure);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, std::rethrow_exception(read.failure));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^⚠️ secure store: .*delete.*access_token")));
    auto removed = testing::run(store.remove(QStringLiteral("access_token")));
    QVERIFY(removed.failure);

    // No plaintext fallback: nothing under the home and config folders holds the value.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(file.fileName()));
    }
}

QTEST_GUILESS_MAIN(KeychainUnavailableTest)
#include "test_keychain_unavailable.moc"
