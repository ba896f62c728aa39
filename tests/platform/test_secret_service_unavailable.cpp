/*
 * Checks that SecretServiceStore refuses to write, read and remove when no Secret Service answers.
 * It runs two rows: a private dbus-daemon on which nothing can claim the service, and an address
 * where no bus listens at all. initTestCase points HOME and the XDG folders at a temporary
 * directory and starts the daemon before any row runs. Each row connects under its data tag,
 * drives the three coroutines through testing::run, disconnects, and then scans every file under
 * the temporary home for the secret's bytes.
 */
#include <QDBusConnection>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform/linux/secret_service_store.h"
#include "tests/support/coro_wait.h"

// No Secret Service to talk to: every operation fails with a clear error,
// logged without the value, and nothing is written anywhere in clear.
class SecretServiceUnavailableTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refusesEveryOperation_data();
    void refusesEveryOperation();

private:
    QTemporaryDir home;
    QProcess bareBus;
    QString bareBusAddress;
};

void SecretServiceUnavailableTest::initTestCase() {
    QVERIFY(home.isValid());
    // Redirecting HOME and the XDG folders before anything runs keeps any file the store might
    // write inside the temporary directory, which is where each row's final scan looks.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    // A bus of its own that can activate nothing: no keyring answers on it.
    const QString config = home.path() + QStringLiteral("/bus.conf");
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The config listens on a socket in a fresh directory under the temporary home and allows any
    // send and any ownership. It declares no service directories, so nothing can be started on
    // demand.
    file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                   .arg(home.path())
                   .toUtf8());
    file.close();
    // --nofork keeps the daemon a child process that terminate() can stop. --print-address=1
    // writes the bus address to stdout, which is how the generated socket path is learned.
    bareBus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    QVERIFY(bareBus.waitForStarted(5000));
    while (!bareBus.canReadLine()) QVERIFY(bareBus.waitForReadyRead(10000));
    bareBusAddress = QString::fromUtf8(bareBus.readLine().trimmed());
    QVERIFY(!bareBusAddress.isEmpty());
}

void SecretServiceUnavailableTest::cleanupTestCase() {
    QDBusConnection::disconnectFromBus(QStringLiteral("bare"));
    bareBus.terminate();
    bareBus.waitForFinished(5000);
}

void SecretServiceUnavailableTest::refusesEveryOperation_data() {
    QTest::addColumn<QString>("address");
    // An empty address makes refusesEveryOperation use the private daemon's address. The second
    // row names a socket path that nothing listens on, so the connection itself fails.
    QTest::newRow("bus without a keyring") << QString();
    QTest::newRow("no bus at all") << QStringLiteral("unix:path=%1/no-bus").arg(home.path());
}

void SecretServiceUnavailableTest::refusesEveryOperation() {
    QFETCH(QString, address);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // The data tag doubles as the connection name, so each row gets its own named connection,
    // which disconnectFromBus releases once the operations are done.
    QDBusConnection bus = QDBusConnection::connectToBus(address.isEmpty() ? bareBusAddress : address, name);
    // The connection is live only on the private bus. For the missing socket, the store is handed
    // a disconnected connection and must still fail with an error.
    QCOMPARE(bus.isConnected(), address.isEmpty());

    const QString secret = QStringLiteral("refresh-token-5f0c2a");
    SecretServiceStore store(SecretServiceStore::defaultServiceName, bus);

    // ignoreMessage has to be registered before the call that logs. It silences the warning, and
    // it fails the test if the expected line never appears.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "^⚠️ secure store: no usable system keychain .*write of access_token")));
    auto written = testing::run(store.write(QStringLiteral("access_token"), secret));
    QVERIFY(written.failure);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, std::rethrow_exception(written.failure));
    QVERIFY(!written.failureText.isEmpty());
    // The failure text must not echo the value that was being stored.
    QVERIFY(!written.failureText.contains(secret));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "^⚠️ secure store: no usable system keychain .*read of access_token")));
    store.readAhead({QStringLiteral("access_token")});
    auto read = testing::run(store.read(QStringLiteral("access_token")));
    QVERIFY(read.failure);
    QVERIFY_THROWS_EXCEPTION(SecureStoreError, std::rethrow_exception(read.failure));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "^⚠️ secure store: no usable system keychain .*delete of access_token")));
    auto removed = testing::run(store.remove(QStringLiteral("access_token")));
    QVERIFY(removed.failure);
    QDBusConnection::disconnectFromBus(name);

    // No plaintext fallback: nothing under the home and config folders holds the value.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        // Files that cannot be opened for reading are skipped, such as the daemon's socket, which
        // lives in the same tree.
        if (!file.open(QIODevice::ReadOnly)) continue;  // the bus's socket
        QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(file.fileName()));
    }
}

QTEST_GUILESS_MAIN(SecretServiceUnavailableTest)
#include "test_secret_service_unavailable.moc"
