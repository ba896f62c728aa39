// The server's store and its speech keys, on a real SQLite file and on a
// real PostgreSQL server: the same suite runs against both.
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>
#include <thread>

#include "server/speech_keys.h"
#include "server/sql_store.h"
#include "tests/server/postgres_instance.h"

namespace {

// A raw connection to what a store location names, for looking behind the store's back.
class RawDatabase {
public:
    explicit RawDatabase(const QString& location) : m_name(QUuid::createUuid().toString()) {
        if (location.startsWith(u"postgresql://")) {
            const QUrl url(location);
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
            m_db.setHostName(url.host());
            m_db.setPort(url.port());
            m_db.setUserName(url.userName());
            m_db.setDatabaseName(url.path().mid(1));
        } else {
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
            m_db.setDatabaseName(location);
        }
        m_db.open();
    }
    ~RawDatabase() {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool exec(const QString& sql) { return QSqlQuery(m_db).exec(sql); }
    qint64 count(const QString& sql) {
        QSqlQuery query(m_db);
        return query.exec(sql) && query.next() ? query.value(0).toLongLong() : -1;
    }
    bool isPostgres() const { return m_db.driverName() == u"QPSQL"; }
    // Every value of every row of `table`, as text.
    QString everything(const QString& table) {
        QSqlQuery query(m_db);
        query.exec(QStringLiteral("SELECT * FROM ") + table);
        QString all;
        while (query.next()) {
            for (int i = 0; i < query.record().count(); ++i)
                all += query.value(i).toString() + QLatin1Char('|');
        }
        return all;
    }

private:
    QString m_name;
    QSqlDatabase m_db;
};

}  // namespace

// `postgres` null: SQLite files in a temporary folder; else a fresh database
// on that server for each location.
class TestServerStore : public QObject {
    Q_OBJECT

    PostgresInstance* m_postgres;
    QTemporaryDir m_dir;
    QDateTime m_now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    int m_databases = 0;

    // A new, empty place to keep a store.
    QString location(const QString& name) {
        if (!m_postgres) return m_dir.filePath(name + QStringLiteral(".sqlite"));
        const QString url = m_postgres->createDatabase(QStringLiteral("store_%1").arg(++m_databases));
        if (url.isEmpty()) qFatal("%s", qPrintable(m_postgres->errorText()));
        return url;
    }

public:
    explicit TestServerStore(PostgresInstance* postgres = nullptr) : m_postgres(postgres) {}

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        if (m_postgres) QVERIFY2(m_postgres->start(), qPrintable(m_postgres->errorText()));
    }
    void cleanupTestCase() {
        if (m_postgres) m_postgres->stop();
    }

    // What a session counts: the audio measured on its key's stream, which no
    // report replaces (a report of 0 included); the app's report only where
    // no stream was measured (a retry replaces it), so nothing counts twice.
    void usageCounting() {
        SqlStore store(location(QStringLiteral("usage")));
        store.open();
        SpeechKeys keys(store, 300, [this] { return m_now; });
        const auto hash = [](const QString& key) { return SpeechKeys::hashOf(key); };

        const QString measured = keys.issue(QStringLiteral("alice"));
        const QString newer = keys.issue(QStringLiteral("alice"));  // issued, never streamed
        QCOMPARE(store.reportAudio(QStringLiteral("alice"), hash(measured), 9.6, m_now), std::nullopt);
        QCOMPARE(store.reportDuration(QStringLiteral("alice"), hash(measured), 0, m_now),
                 std::optional<double>(9.6));

        m_now = m_now.addSecs(60);
        const QString reportedOnly = keys.issue(QStringLiteral("alice"));
        store.reportDuration(QStringLiteral("alice"), hash(reportedOnly), 11, m_now);
        store.reportDuration(QStringLiteral("alice"), hash(reportedOnly), 12, m_now);

        m_now = m_now.addSecs(60);
        const QString reportedFirst = keys.issue(QStringLiteral("alice"));
        store.reportDuration(QStringLiteral("alice"), hash(reportedFirst), 1, m_now);
        QCOMPARE(store.reportAudio(QStringLiteral("alice"), hash(reportedFirst), 4.4, m_now),
                 std::optional<qint64>(1));

        const QList<UsageRow> rows = store.usageSessions(QStringLiteral("alice"));
        QCOMPARE(rows.size(), 3);      // the key never used counts nothing
        QCOMPARE(rows[0].seconds, 4);  // newest first
        QCOMPARE(rows[1].seconds, 12);
        QCOMPARE(rows[2].seconds, 10);
        QCOMPARE(store.usedSecondsSince(QStringLiteral("alice"), m_now.addDays(-1)), 26);
        Q_UNUSED(newer);

        // Reports for a key this server never issued (it was restarted on a
        // fresh file, say) still count once; bob reporting alice's key counts
        // for bob and leaves her session alone.
        for (int i = 0; i < 2; ++i)
            store.reportDuration(QStringLiteral("alice"), QStringLiteral("unknown"), 7, m_now);
        store.reportDuration(QStringLiteral("bob"), hash(measured), 30, m_now);
        QCOMPARE(store.usedSecondsSince(QStringLiteral("alice"), m_now.addDays(-1)), 33);
        QCOMPARE(store.usedSecondsSince(QStringLiteral("bob"), m_now.addDays(-1)), 30);
        QCOMPARE(store.usedSecondsSince(QStringLiteral("alice"), m_now.addDays(1)), 0);
    }

    void speechKeys_data() {
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("valid");
        QTest::newRow("fresh") << 0 << true;
        QTest::newRow("at the limit") << 300 << true;
        QTest::newRow("expired") << 301 << false;
        QTest::newRow("from the future") << -5 << false;
    }
    void speechKeys() {
        QFETCH(int, ageSeconds);
        QFETCH(bool, valid);
        SqlStore store(location(QStringLiteral("keys")));
        store.open();
        QDateTime now = m_now;
        SpeechKeys keys(store, 300, [&now] { return now; });
        const QString key = keys.issue(QStringLiteral("alice"));
        now = now.addSecs(ageSeconds);
        QCOMPARE(keys.resolve(key), valid ? QStringLiteral("alice") : QString());
        QCOMPARE(keys.resolve(key + QLatin1Char('x')), QString());
        QCOMPARE(keys.resolve(QString()), QString());
    }

    // The key itself is never stored, only its hash: not in any table, nor
    // (SQLite) anywhere in the file or its journal.
    void keysStoredHashed() {
        const QString where = location(QStringLiteral("hashed"));
        QString key;
        {
            SqlStore store(where);
            store.open();
            key = SpeechKeys(store, 300).issue(QStringLiteral("alice"));
        }
        RawDatabase raw(where);
        QByteArray content = raw.everything(QStringLiteral("usage_sessions")).toUtf8();
        QVERIFY(content.contains(SpeechKeys::hashOf(key).toUtf8()));
        for (const QString& file : {where, where + QStringLiteral("-wal")}) {
            QFile bytes(file);
            if (!raw.isPostgres() && bytes.open(QIODevice::ReadOnly)) content += bytes.readAll();
        }
        QVERIFY(!content.contains(key.toUtf8()));
    }

    // A database from a newer server is left alone instead of being rewritten.
    void newerSchemaRefused() {
        const QString where = location(QStringLiteral("newer"));
        {
            SqlStore store(where);
            store.open();
        }
        {
            RawDatabase raw(where);
            const int newer = SqlDialect::kSchemaVersion + 1;
            QVERIFY(raw.exec(raw.isPostgres()
                                 ? QStringLiteral("UPDATE quillon_schema SET version = %1").arg(newer)
                                 : QStringLiteral("PRAGMA user_version = %1").arg(newer)));
        }
        SqlStore store(where);
        QVERIFY_THROWS_EXCEPTION(StoreError, store.open());
    }

    // Two stores on one database, as two servers would be: a key one issued
    // resolves through the other, the users are the same, and a dictation
    // measured by one and reported to the other counts once.
    void sharedDatabase() {
        const QString where = location(QStringLiteral("shared"));
        SqlStore first(where);
        first.open();
        SqlStore second(where);
        second.open();
        SpeechKeys issuer(first, 300, [this] { return m_now; });
        SpeechKeys resolver(second, 300, [this] { return m_now; });
        first.upsertUser(QStringLiteral("alice"), QStringLiteral("a@example.org"), QStringLiteral("Alice"),
                         m_now);
        second.upsertUser(QStringLiteral("bob"), {}, {}, m_now);
        first.upsertUser(QStringLiteral("alice"), QStringLiteral("a@example.net"), QStringLiteral("Alice"),
                         m_now);
        const QList<StoredUser> users = second.users();
        QCOMPARE(users.size(), 2);
        QCOMPARE(users[0].sub, QStringLiteral("alice"));  // first signed in first
        QCOMPARE(users[0].email, QStringLiteral("a@example.net"));

        const QString key = issuer.issue(QStringLiteral("alice"));
        QCOMPARE(resolver.resolve(key), QStringLiteral("alice"));
        second.reportAudio(QStringLiteral("alice"), SpeechKeys::hashOf(key), 2.5, m_now);
        QCOMPARE(first.reportDuration(QStringLiteral("alice"), SpeechKeys::hashOf(key), 2, m_now),
                 std::optional<double>(2.5));
        QCOMPARE(second.usedSecondsSince(QStringLiteral("alice"), m_now.addDays(-1)), 3);  // 2.5 rounds up
        QCOMPARE(first.usageSessions(QStringLiteral("alice")).size(), 1);

        // A write the database refuses is rolled back whole and leaves both
        // connections usable, and the other's writes unblocked.
        QVERIFY_THROWS_EXCEPTION(
            StoreError, first.reportAudio(QStringLiteral("alice"), SpeechKeys::hashOf(key), -1, m_now));
        second.addUsageSession(QStringLiteral("alice"), utcText(m_now), 4);
        QCOMPARE(first.usedSecondsSince(QStringLiteral("alice"), m_now.addDays(-1)), 7);
        const QString another = issuer.issue(QStringLiteral("alice"));
        QCOMPARE(resolver.resolve(another), QStringLiteral("alice"));
    }

    // A report for a key this database never saw, taken by another server
    // at the same moment: the second waits for the first's session, then
    // replaces its report instead of opening a session of its own.
    void simultaneousReportsOfAnUnissuedKey() {
        if (!m_postgres) QSKIP("SQLite lets one writer in at a time: nothing interleaves");
        const QString where = location(QStringLiteral("race"));
        {
            SqlStore store(where);
            store.open();
        }
        RawDatabase other(where);
        QVERIFY(other.exec(QStringLiteral("BEGIN")));
        QVERIFY(other.exec(
            QStringLiteral("INSERT INTO usage_sessions (sub, key_hash, started_at, reported_seconds) "
                           "VALUES ('alice', 'unissued', '%1', 5)")
                .arg(utcText(m_now))));
        QString failure;
        std::thread second([&where, &failure, now = m_now] {
            try {
                SqlStore store(where);
                store.open();
                store.reportDuration(QStringLiteral("alice"), QStringLiteral("unissued"), 5, now);
            } catch (const StoreError& error) {
                failure = QString::fromUtf8(error.what());
            }
        });
        // A failed check below still lets the thread finish.
        const auto finish = qScopeGuard([&] {
            other.exec(QStringLiteral("ROLLBACK"));
            if (second.joinable()) second.join();
        });
        // Until the second report waits on the first's row (asked outside the
        // open transaction: inside, the activity view is a snapshot).
        RawDatabase watcher(where);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.count(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                                              "wait_event_type = 'Lock'")) == 1,
                                 20000);
        QVERIFY(other.exec(QStringLiteral("COMMIT")));
        second.join();
        Q_UNUSED(finish);
        QCOMPARE(failure, QString());
        SqlStore store(where);
        store.open();
        QCOMPARE(store.usedSecondsSince(QStringLiteral("alice"), m_now.addDays(-1)), 5);
        QCOMPARE(store.usageSessions(QStringLiteral("alice")).size(), 1);
    }

    // The database drops the connection (a restart, a network cut): the
    // request under way fails, the next one gets a new connection.
    void lostConnectionReopened() {
        if (!m_postgres) QSKIP("An embedded file has no connection to lose");
        const QString where = location(QStringLiteral("lost"));
        SqlStore store(where);
        store.open();
        SpeechKeys keys(store, 300, [this] { return m_now; });
        const QString key = keys.issue(QStringLiteral("alice"));
        RawDatabase admin(where);
        QCOMPARE(
            admin.count(QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity "
                                       "WHERE datname = current_database() AND pid <> pg_backend_pid()")),
            1);
        QVERIFY_THROWS_EXCEPTION(StoreError, store.usedSecondsSince(QStringLiteral("alice"), m_now));
        QCOMPARE(keys.resolve(key), QStringLiteral("alice"));
        store.reportAudio(QStringLiteral("alice"), SpeechKeys::hashOf(key), 3, m_now);
        QCOMPARE(store.usedSecondsSince(QStringLiteral("alice"), m_now.addDays(-1)), 3);
    }

    void preferencesRoundTrip() {
        SqlStore store(location(QStringLiteral("prefs")));
        store.open();
        QVERIFY(!store.preferences(QStringLiteral("alice")));
        const StoredPreferences saved{
            {QStringLiteral("en")}, {QStringLiteral("a,b"), QStringLiteral("Zoë \"Z\"")}, utcText(m_now)};
        store.savePreferences(QStringLiteral("alice"), saved);
        const auto loaded = store.preferences(QStringLiteral("alice"));
        QVERIFY(loaded);
        QCOMPARE(loaded->languageHints, saved.languageHints);
        QCOMPARE(loaded->contextTerms, saved.contextTerms);
        QCOMPARE(loaded->updatedAt, utcText(m_now));
    }
};

// What only the SQLite file has: its folders and permissions.
class TestSqliteStoreFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    // The folders the store makes are owner-only; a folder that was there
    // keeps the permissions it had; the database file is owner-only either way.
    void dataFolderPermissions() {
        const QFileDevice::Permissions ownerOnlyFolder =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        const QFileDevice::Permissions shared = ownerOnlyFolder | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther | QFileDevice::WriteOther;
        const QString existing = path(QStringLiteral("existing"));
        QVERIFY(QDir().mkdir(existing));
        QVERIFY(QFile::setPermissions(existing, shared));
        const QString made = existing + QStringLiteral("/made/deeper");
        {
            SqlStore store(made + QStringLiteral("/server.sqlite"));
            store.open();
        }
        const auto folderPermissions = [](const QString& folder) {
            return QFile::permissions(folder) &
                   ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        };
        QCOMPARE(folderPermissions(existing), shared);
        QCOMPARE(folderPermissions(existing + QStringLiteral("/made")), ownerOnlyFolder);
        QCOMPARE(folderPermissions(made), ownerOnlyFolder);
        QCOMPARE(folderPermissions(made + QStringLiteral("/server.sqlite")),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        SqlStore again(existing + QStringLiteral("/server.sqlite"));
        again.open();
        QCOMPARE(folderPermissions(existing), shared);
    }
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int failed = 0;
    {
        TestServerStore sqlite;
        failed += QTest::qExec(&sqlite, argc, argv);
    }
    {
        TestSqliteStoreFile file;
        failed += QTest::qExec(&file, argc, argv);
    }
    {
        PostgresInstance postgres;
        TestServerStore onPostgres(&postgres);
        failed += QTest::qExec(&onPostgres, argc, argv);
    }
    return failed;
}

#include "test_server_store.moc"
