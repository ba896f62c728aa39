// The server's SQLite store and its speech keys, on a real file.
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
    // What a session counts: the app's report (a retry replaces it), else the
    // audio the speech endpoint received, so a vanished client still counts.
    void usageCounting() {
        ServerStore store(path(QStringLiteral("usage.sqlite")));
        store.open();
        SpeechKeys keys(store, 300, [this] { return m_now; });

        const QString reported = keys.issue(QStringLiteral("alice"));
        store.reportAudio(QStringLiteral("alice"), 9.6, m_now);
        store.reportDuration(QStringLiteral("alice"), SpeechKeys::hashOf(reported), 11, m_now);
        store.reportDuration(QStringLiteral("alice"), SpeechKeys::hashOf(reported), 12, m_now);

        m_now = m_now.addSecs(60);
        keys.issue(QStringLiteral("alice"));  // this client vanishes: only the endpoint reports
        store.reportAudio(QStringLiteral("alice"), 4.4, m_now);

        m_now = m_now.addSecs(60);
        keys.issue(QStringLiteral("alice"));  // a key never used counts nothing

        const QList<UsageRow> rows = store.usageSessions(QStringLiteral("alice"));
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].seconds, 4);  // newest first
        QCOMPARE(rows[1].seconds, 12);
        QCOMPARE(store.usedSecondsSince(QStringLiteral("alice"), m_now.addDays(-1)), 16);

        // Reports for a key this server never issued (it was restarted on a
        // fresh file, say) still count once; bob reporting alice's key counts
        // for bob and leaves her session alone.
        for (int i = 0; i < 2; ++i)
            store.reportDuration(QStringLiteral("alice"), QStringLiteral("unknown"), 7, m_now);
        store.reportDuration(QStringLiteral("bob"), SpeechKeys::hashOf(reported), 30, m_now);
        QCOMPARE(store.usedSecondsSince(QStringLiteral("alice"), m_now.addDays(-1)), 23);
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
};

QTEST_GUILESS_MAIN(TestServerStore)
#include "test_server_store.moc"
