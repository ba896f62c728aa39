#include "server/server_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

QString utcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

namespace {

QDateTime fromUtcText(const QString& text) {
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.toUTC();
}

QString listText(const QStringList& list) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

QStringList listFromText(const QString& text) {
    QStringList list;
    for (const QJsonValue& value : QJsonDocument::fromJson(text.toUtf8()).array())
        list.append(value.toString());
    return list;
}

// What a session counts: the audio the endpoint measured, else the app's report
// (a dictation whose stream never reached this server).
constexpr const char* kCountedSeconds = "COALESCE(CAST(ROUND(audio_seconds) AS INTEGER), reported_seconds)";

}  // namespace

// Commits on commit(), rolls back otherwise (a throw on the way out).
class ServerStore::Transaction {
public:
    explicit Transaction(QSqlDatabase& db) : m_db(db) {
        if (!m_db.transaction()) throw StoreError(QStringLiteral("begin: ") + m_db.lastError().text());
    }
    ~Transaction() {
        if (!m_done) m_db.rollback();
    }
    void commit() {
        if (!m_db.commit()) throw StoreError(QStringLiteral("commit: ") + m_db.lastError().text());
        m_done = true;
    }

private:
    QSqlDatabase& m_db;
    bool m_done = false;
};

namespace {

QSqlQuery run(QSqlDatabase& db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery query(db);
    if (!query.prepare(sql)) throw StoreError(sql + QStringLiteral(": ") + query.lastError().text());
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec()) throw StoreError(sql + QStringLiteral(": ") + query.lastError().text());
    return query;
}

// Schema steps; step i brings user_version from i to i + 1.
const QStringList kMigrations[] = {
    {
        QStringLiteral("CREATE TABLE users (sub TEXT PRIMARY KEY, email TEXT NOT NULL DEFAULT '', "
                       "name TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE usage_sessions (id INTEGER PRIMARY KEY, sub TEXT NOT NULL, "
                       "key_hash TEXT UNIQUE, started_at TEXT NOT NULL, "
                       "reported_seconds INTEGER CHECK (reported_seconds >= 0), "
                       "audio_seconds REAL CHECK (audio_seconds >= 0))"),
        QStringLiteral("CREATE INDEX usage_sessions_by_user ON usage_sessions (sub, started_at)"),
        QStringLiteral(
            "CREATE TABLE desktop_preferences (sub TEXT PRIMARY KEY, language_hints TEXT NOT NULL, "
            "context_terms TEXT NOT NULL, updated_at TEXT NOT NULL)"),
    },
};

}  // namespace

ServerStore::ServerStore(QString filePath)
    : m_path(std::move(filePath)), m_connectionName(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

ServerStore::~ServerStore() {
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

void ServerStore::open() {
    const bool inMemory = m_path == u":memory:";
    if (!inMemory) createOwnerOnly();
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(m_path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_db.open()) throw StoreError(QStringLiteral("open ") + m_path + ": " + m_db.lastError().text());
    if (!inMemory) {
        // WAL: a killed process loses at most the transaction it was in.
        run(m_db, QStringLiteral("PRAGMA journal_mode=WAL"));
        run(m_db, QStringLiteral("PRAGMA synchronous=FULL"));
    }
    run(m_db, QStringLiteral("PRAGMA foreign_keys=ON"));
    migrate();
}

void ServerStore::createOwnerOnly() {
    const QFileInfo info(m_path);
    // Folders made here are the server's own and owner-only; a folder that
    // already existed is someone else's choice and keeps its permissions
    // (as root, --data-dir /tmp must not lock everyone out of /tmp).
    QStringList missing;
    for (QDir dir(info.absolutePath()); !dir.exists(); dir.setPath(QFileInfo(dir.absolutePath()).path())) {
        missing.prepend(dir.absolutePath());
        if (dir.isRoot()) break;
    }
    for (const QString& folder : std::as_const(missing)) {
        if (!QDir().mkdir(folder) && !QFileInfo(folder).isDir())
            throw StoreError(QStringLiteral("create folder ") + folder);
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    if (!info.exists()) {
        // Created empty first, so SQLite never makes it readable by others.
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            throw StoreError(QStringLiteral("create ") + m_path + ": " + file.errorString());
        file.close();
    }
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void ServerStore::migrate() {
    QSqlQuery version = run(m_db, QStringLiteral("PRAGMA user_version"));
    const int current = version.next() ? version.value(0).toInt() : 0;
    if (current > kSchemaVersion)
        throw StoreError(QStringLiteral("%1 was written by a newer server (schema %2, this one knows %3)")
                             .arg(m_path)
                             .arg(current)
                             .arg(kSchemaVersion));
    for (int step = current; step < kSchemaVersion; ++step) {
        Transaction transaction(m_db);
        for (const QString& statement : kMigrations[step]) run(m_db, statement);
        run(m_db, QStringLiteral("PRAGMA user_version = %1").arg(step + 1));
        transaction.commit();
    }
}

void ServerStore::upsertUser(const QString& sub, const QString& email, const QString& name,
                             const QDateTime& now) {
    Transaction transaction(m_db);
    run(m_db,
        QStringLiteral("INSERT INTO users (sub, email, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
                       "ON CONFLICT(sub) DO UPDATE SET email = excluded.email, name = excluded.name, "
                       "updated_at = excluded.updated_at"),
        {sub, email, name, utcText(now), utcText(now)});
    transaction.commit();
}

QList<StoredUser> ServerStore::users() {
    QSqlQuery query = run(m_db, QStringLiteral("SELECT sub, email, name FROM users ORDER BY rowid"));
    QList<StoredUser> users;
    while (query.next())
        users.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    return users;
}

void ServerStore::recordSpeechKey(const QString& sub, const QString& keyHash, const QDateTime& issuedAt) {
    Transaction transaction(m_db);
    run(m_db, QStringLiteral("INSERT INTO usage_sessions (sub, key_hash, started_at) VALUES (?, ?, ?)"),
        {sub, keyHash, utcText(issuedAt)});
    transaction.commit();
}

std::optional<ServerStore::KeyOwner> ServerStore::speechKeyOwner(const QString& keyHash) {
    QSqlQuery query =
        run(m_db, QStringLiteral("SELECT sub, started_at FROM usage_sessions WHERE key_hash = ?"), {keyHash});
    if (!query.next()) return std::nullopt;
    return KeyOwner{query.value(0).toString(), fromUtcText(query.value(1).toString())};
}

std::optional<double> ServerStore::reportDuration(const QString& sub, const QString& keyHash, qint64 seconds,
                                                  const QDateTime& now) {
    Transaction transaction(m_db);
    std::optional<double> measured;
    QSqlQuery updated = run(
        m_db, QStringLiteral("UPDATE usage_sessions SET reported_seconds = ? WHERE key_hash = ? AND sub = ?"),
        {seconds, keyHash, sub});
    if (updated.numRowsAffected() == 0) {
        // Keyed, so a retried report replaces this one too; a key that belongs
        // to someone else leaves their session alone.
        QSqlQuery keyed =
            run(m_db,
                QStringLiteral("INSERT OR IGNORE INTO usage_sessions (sub, key_hash, started_at, "
                               "reported_seconds) VALUES (?, ?, ?, ?)"),
                {sub, keyHash, utcText(now.addSecs(-seconds)), seconds});
        if (keyed.numRowsAffected() == 0) {
            run(m_db,
                QStringLiteral(
                    "INSERT INTO usage_sessions (sub, started_at, reported_seconds) VALUES (?, ?, ?)"),
                {sub, utcText(now.addSecs(-seconds)), seconds});
        }
    } else {
        QSqlQuery audio =
            run(m_db,
                QStringLiteral("SELECT audio_seconds FROM usage_sessions WHERE key_hash = ? AND "
                               "sub = ? AND audio_seconds IS NOT NULL"),
                {keyHash, sub});
        if (audio.next()) measured = audio.value(0).toDouble();
    }
    transaction.commit();
    return measured;
}

std::optional<qint64> ServerStore::reportAudio(const QString& sub, const QString& keyHash, double seconds,
                                               const QDateTime& now) {
    Transaction transaction(m_db);
    std::optional<qint64> reported;
    QSqlQuery session = run(
        m_db, QStringLiteral("SELECT reported_seconds FROM usage_sessions WHERE key_hash = ? AND sub = ?"),
        {keyHash, sub});
    if (session.next()) {
        if (!session.value(0).isNull()) reported = session.value(0).toLongLong();
        run(m_db,
            QStringLiteral("UPDATE usage_sessions SET audio_seconds = ? WHERE key_hash = ? AND sub = ?"),
            {seconds, keyHash, sub});
    } else {
        // A key this store never issued (or already forgot): the audio still counts.
        run(m_db,
            QStringLiteral("INSERT INTO usage_sessions (sub, started_at, audio_seconds) VALUES (?, ?, ?)"),
            {sub, utcText(now.addMSecs(qint64(-seconds * 1000))), seconds});
    }
    transaction.commit();
    return reported;
}

void ServerStore::addUsageSession(const QString& sub, const QString& startedAt, qint64 seconds) {
    Transaction transaction(m_db);
    run(m_db,
        QStringLiteral("INSERT INTO usage_sessions (sub, started_at, reported_seconds) VALUES (?, ?, ?)"),
        {sub, startedAt, seconds});
    transaction.commit();
}

void ServerStore::clearUsageSessions(const QString& sub) {
    Transaction transaction(m_db);
    run(m_db, QStringLiteral("DELETE FROM usage_sessions WHERE sub = ?"), {sub});
    transaction.commit();
}

qint64 ServerStore::usedSecondsSince(const QString& sub, const QDateTime& from) {
    QSqlQuery query = run(m_db,
                          QStringLiteral("SELECT COALESCE(SUM(%1), 0) FROM usage_sessions "
                                         "WHERE sub = ? AND started_at >= ?")
                              .arg(QLatin1String(kCountedSeconds)),
                          {sub, utcText(from)});
    return query.next() ? query.value(0).toLongLong() : 0;
}

QList<UsageRow> ServerStore::usageSessions(const QString& sub) {
    QSqlQuery query = run(m_db,
                          QStringLiteral("SELECT started_at, %1 FROM usage_sessions WHERE sub = ? AND "
                                         "(reported_seconds IS NOT NULL OR audio_seconds IS NOT NULL) "
                                         "ORDER BY started_at DESC, id DESC")
                              .arg(QLatin1String(kCountedSeconds)),
                          {sub});
    QList<UsageRow> rows;
    while (query.next()) rows.append({query.value(0).toString(), query.value(1).toLongLong()});
    return rows;
}

std::optional<StoredPreferences> ServerStore::preferences(const QString& sub) {
    QSqlQuery query =
        run(m_db,
            QStringLiteral(
                "SELECT language_hints, context_terms, updated_at FROM desktop_preferences WHERE sub = ?"),
            {sub});
    if (!query.next()) return std::nullopt;
    return StoredPreferences{listFromText(query.value(0).toString()), listFromText(query.value(1).toString()),
                             query.value(2).toString()};
}

void ServerStore::savePreferences(const QString& sub, const StoredPreferences& preferences) {
    Transaction transaction(m_db);
    run(m_db,
        QStringLiteral(
            "INSERT INTO desktop_preferences (sub, language_hints, context_terms, updated_at) "
            "VALUES (?, ?, ?, ?) ON CONFLICT(sub) DO UPDATE SET language_hints = excluded.language_hints, "
            "context_terms = excluded.context_terms, updated_at = excluded.updated_at"),
        // A null text would bind as SQL NULL; "never stamped" is stored as ''.
        {sub, listText(preferences.languageHints), listText(preferences.contextTerms),
         preferences.updatedAt.isNull() ? QStringLiteral("") : preferences.updatedAt});
    transaction.commit();
}

void ServerStore::clearPreferences(const QString& sub) {
    Transaction transaction(m_db);
    run(m_db, QStringLiteral("DELETE FROM desktop_preferences WHERE sub = ?"), {sub});
    transaction.commit();
}
