// The server's SQLite store and its speech keys, on a real file.
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "server/server_store.h"
#include "server/speech_keys.h"

class TestServerStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QDateTime m_now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);

    QString path(const QString& name) const { return m_dir.filePath(name); }

private slots:
    // What a session counts: the audio measured on its key's stream, which no
    // report replaces (a report of 0 included); the app's report only where
    // no stream was measured (a retry replaces it), so nothing counts twice.
    void usageCounting() {
        ServerStore store(path(QStringLiteral("usage.sqlite")));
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
        ServerStore store(path(QStringLiteral("keys-%1.sqlite").arg(ageSeconds)));
        store.open();
        QDateTime now = m_now;
        SpeechKeys keys(store, 300, [&now] { return now; });
        const QString key = keys.issue(QStringLiteral("alice"));
        now = now.addSecs(ageSeconds);
        QCOMPARE(keys.resolve(key), valid ? QStringLiteral("alice") : QString());
        QCOMPARE(keys.resolve(key + QLatin1Char('x')), QString());
        QCOMPARE(keys.resolve(QString()), QString());
    }

    // The key itself is never stored, only its hash.
    void keysStoredHashed() {
        const QString file = path(QStringLiteral("hashed.sqlite"));
        QString key;
        {
            ServerStore store(file);
            store.open();
            key = SpeechKeys(store, 300).issue(QStringLiteral("alice"));
        }
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QByteArray content = raw.readAll();
        QFile wal(file + QStringLiteral("-wal"));
        if (wal.open(QIODevice::ReadOnly)) content += wal.readAll();
        QVERIFY(!content.contains(key.toUtf8()));
        QVERIFY(content.contains(SpeechKeys::hashOf(key).toUtf8()));
    }

    // A file from a newer server is left alone instead of being rewritten.
    void newerSchemaRefused() {
        const QString file = path(QStringLiteral("newer.sqlite"));
        {
            ServerStore store(file);
            store.open();
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery(db).exec(
                QStringLiteral("PRAGMA user_version = %1").arg(ServerStore::kSchemaVersion + 1));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));
        ServerStore store(file);
        QVERIFY_THROWS_EXCEPTION(StoreError, store.open());
    }

    void preferencesRoundTrip() {
        ServerStore store(path(QStringLiteral("prefs.sqlite")));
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
            ServerStore store(made + QStringLiteral("/server.sqlite"));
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

        ServerStore again(existing + QStringLiteral("/server.sqlite"));
        again.open();
        QCOMPARE(folderPermissions(existing), shared);
    }
};

QTEST_GUILESS_MAIN(TestServerStore)
#include "test_server_store.moc"
