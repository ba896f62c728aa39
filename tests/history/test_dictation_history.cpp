// The history of delivered dictations: where and how it is stored, how long it
// is kept (with the clock injected), and what off and delete leave on disk.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/services/history/dictation_history.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"

namespace {

constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// The permission bits that matter: the owner's, the group's and everyone's (Qt adds the
// current user's as a copy of the owner's).
QFileDevice::Permissions permissionsOf(const QString& path) {
    return QFile::permissions(path) &
           ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// Everything under `root`, as paths relative to it.
QStringList filesUnder(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

HistoryEntry entry(const QString& text, const QDateTime& at = {}) {
    HistoryEntry e;
    e.text = text;
    e.at = at;
    e.seconds = 2.5;
    e.mode = QStringLiteral("Email");
    return e;
}

QStringList texts(const QList<HistoryEntry>& entries) {
    QStringList out;
    for (const HistoryEntry& e : entries) out << e.text;
    return out;
}

}  // namespace

class TestDictationHistory : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    MemorySecureStore m_store;
    QDateTime m_now = QDateTime(QDate(2026, 5, 20), QTime(12, 0), Qt::UTC);

    QString folder() const { return m_root.path() + "/data/quillon/history"; }
    std::unique_ptr<DictationHistory> open() {
        auto history = std::make_unique<DictationHistory>(
            folder(), [this] { return &m_store; }, [this] { return m_now; });
        testing::run(history->load());
        return history;
    }

private slots:
    void init() {
        QVERIFY(m_root.isValid());
        QDir(m_root.path()).removeRecursively();
        QDir().mkpath(m_root.path());
        testing::run(m_store.remove("history_retention_days"));
        m_now = QDateTime(QDate(2026, 5, 20), QTime(12, 0), Qt::UTC);
    }

    // Kept across runs, newest first, in an owner-only file in owner-only folders made for it.
    void storedOwnerOnlyAndReadBack() {
        {
            auto history = open();
            QCOMPARE(history->retentionDays(), 7);
            history->add(entry("first"));
            m_now = m_now.addSecs(60);
            history->add(entry("second — ünïcode ✓"));
        }
        QCOMPARE(permissionsOf(folder() + "/dictations.json"), ownerOnlyFile);
        QCOMPARE(permissionsOf(folder()), ownerOnlyFolder);
        QCOMPARE(permissionsOf(m_root.path() + "/data/quillon"), ownerOnlyFolder);
        QCOMPARE(permissionsOf(m_root.path() + "/data"), ownerOnlyFolder);
        // The text only: no audio, no other file.
        QCOMPARE(filesUnder(folder()), QStringList{"dictations.json"});

        auto again = open();
        const QList<HistoryEntry> entries = again->entries();
        QCOMPARE(texts(entries), (QStringList{"second — ünïcode ✓", "first"}));
        QCOMPARE(entries.first().at, m_now);
        QCOMPARE(entries.first().mode, QString("Email"));
        QCOMPARE(entries.first().seconds, 2.5);
        QVERIFY(entries.first().id != entries.last().id);
    }

    // Entries older than the retention go, at load and as the clock moves on.
    void retentionDropsOlderEntries_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<QStringList>("kept");
        // Newest first, as listed.
        QTest::newRow("1 day") << 1 << QStringList{"now", "12 hours"};
        QTest::newRow("7 days") << 7 << QStringList{"now", "12 hours", "2 days", "6 days"};
        QTest::newRow("30 days") << 30
                                 << QStringList{"now", "12 hours", "2 days", "6 days", "8 days", "29 days"};
    }
    void retentionDropsOlderEntries() {
        QFETCH(int, days);
        QFETCH(QStringList, kept);
        m_store.setValue("history_retention_days", QString::number(days));
        const QList<QPair<QString, qint64>> ages{
            {"40 days", 40 * 24}, {"29 days", 29 * 24}, {"8 days", 8 * 24}, {"6 days", 6 * 24},
            {"2 days", 2 * 24},   {"12 hours", 12},     {"now", 0}};
        {
            auto history = open();
            QCOMPARE(history->retentionDays(), days);
            for (const auto& [name, hours] : ages) history->add(entry(name, m_now.addSecs(-hours * 3600)));
            QCOMPARE(texts(history->entries()), kept);
        }
        // A later start, a day on: what has aged past the retention goes, from the file too.
        m_now = m_now.addDays(1);
        QStringList stillKept;
        for (const auto& [name, hours] : ages) {
            if (hours + 24 <= days * 24) stillKept.prepend(name);
        }
        QCOMPARE(texts(open()->entries()), stillKept);
        QFile file(folder() + "/dictations.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray stored = file.readAll();
        for (const auto& [name, hours] : ages)
            QCOMPARE(stored.contains(name.toUtf8()), stillKept.contains(name));
    }

    // Off: turning it off deletes what is stored; dictations while off stay in memory only, and
    // a shorter retention drops what is now too old.
    void offKeepsNothingOnDisk() {
        auto history = open();
        history->add(entry("kept a while", m_now.addDays(-3)));
        history->add(entry("just now"));
        QVERIFY(QFile::exists(folder() + "/dictations.json"));

        testing::run(history->setRetentionDays(1));
        QCOMPARE(texts(history->entries()), QStringList{"just now"});

        testing::run(history->setRetentionDays(0));
        QCOMPARE(m_store.value("history_retention_days"), std::optional<QString>("0"));
        QVERIFY(!QFileInfo::exists(folder()));
        history->add(entry("while off"));
        QCOMPARE(texts(history->entries()), (QStringList{"while off", "just now"}));
        QVERIFY(!QFileInfo::exists(folder()));

        // The next run starts off as well and finds nothing.
        auto next = open();
        QCOMPARE(next->retentionDays(), 0);
        QVERIFY(next->entries().isEmpty());
        next->add(entry("again"));
        QVERIFY(!QFileInfo::exists(folder()));
    }

    void deleteOneAndAll() {
        auto history = open();
        const qint64 first = history->add(entry("first"));
        history->add(entry("second"));
        history->remove(first);
        QCOMPARE(texts(open()->entries()), QStringList{"second"});

        history->clear();
        QVERIFY(history->entries().isEmpty());
        QVERIFY(!QFileInfo::exists(folder()));
        QCOMPARE(filesUnder(m_root.path()), (QStringList{"data", "data/quillon"}));
    }

    // A file that does not parse is set aside, not overwritten, and the history starts empty.
    void damagedFileIsSetAside() {
        QVERIFY(QDir().mkpath(folder()));
        QFile file(folder() + "/dictations.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[{\"at\": \"2026-05-20T11:00:00Z\", \"text\": \"cut of");
        file.close();
        auto history = open();
        QVERIFY(history->entries().isEmpty());
        QVERIFY(QFile::exists(folder() + "/dictations.json.damaged"));
        history->add(entry("new"));
        QCOMPARE(texts(open()->entries()), QStringList{"new"});
    }
};

QTEST_GUILESS_MAIN(TestDictationHistory)
#include "test_dictation_history.moc"
