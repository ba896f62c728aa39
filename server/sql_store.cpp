/*
 * Implements the store over one named QSqlDatabase connection made by the dialect. Writes run
 * inside a Transaction, and reads call checkConnection first. A failed begin, commit or statement
 * marks the connection suspect; the next operation then probes it with SELECT 1 and reconnects
 * under the same name if it is dead. open connects and then migrates. Rows of usage_sessions,
 * keyed by key hash, carry the app's reported seconds and the server's measured audio seconds;
 * reportDuration and reportAudio each write one of these and read back the other.
 */
#include "server/sql_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// Parses text with milliseconds and converts it to UTC, so times compare alike whatever offset the
// text carried.
QDateTime fromUtcText(const QString& text) {
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    return time.toUTC();
}

QString listText(const QStringList& list) {
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(list)).toJson(QJsonDocument::Compact));
}

// Text that is not a JSON array gives an empty list; elements that are not strings become empty
// strings.
QStringList listFromText(const QString& text) {
    QStringList list;
    for (const QJsonValue& value : QJsonDocument::fromJson(text.toUtf8()).array())
        list.append(value.toString());
    return list;
}

// A null QString binds as SQL NULL; an absent name or address is stored as ''.
QString notNull(const QString& text) {
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

// Commits on commit(), rolls back otherwise (a throw on the way out).
class SqlStore::Transaction {
public:
    // The connection is checked before begin, so a connection that dropped is replaced rather than
    // failing the transaction.
    explicit Transaction(SqlStore& store) : m_store(store) {
        store.checkConnection();
        if (!m_store.m_db.transaction()) {
            m_store.m_suspect = true;
            throw StoreError(QStringLiteral("begin: ") + m_store.m_db.lastError().text());
        }
    }
    // Any exit without commit, including a throw, rolls back, so a failed request leaves no
    // partial write.
    ~Transaction() {
        if (!m_done) m_store.m_db.rollback();
    }
    void commit() {
        if (!m_store.m_db.commit()) {
            m_store.m_suspect = true;
            throw StoreError(QStringLiteral("commit: ") + m_store.m_db.lastError().text());
        }
        m_done = true;
    }

private:
    SqlStore& m_store;
    bool m_done = false;
};

// A UUID connection name keeps each store's connection apart in Qt's global registry of named
// connections.
SqlStore::SqlStore(const QString& location)
    : m_dialect(SqlDialect::forLocation(location)),
      m_connectionName(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

SqlStore::~SqlStore() {
    if (m_db.isValid()) {
        m_db.close();
        // The handle is released before removeDatabase, because Qt expects no QSqlDatabase copy to
        // be in use when a connection is removed.
        m_db = QSqlDatabase();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

void SqlStore::open() {
    m_db = m_dialect->connect(m_connectionName);
    migrate();
}

// The version is read under the dialect's lock within the transaction. If the schema is current,
// the early return rolls back through the destructor, which changes nothing. From version 0 with
// kSchemaVersion 1, migration(0) runs, the version is set to 1, and everything commits together.
void SqlStore::migrate() {
    Transaction transaction(*this);
    const int current = m_dialect->lockedSchemaVersion(m_db);
    if (current > SqlDialect::kSchemaVersion)
        throw StoreError(QStringLiteral("%1 was written by a newer server (schema %2, this one knows %3)")
                             .arg(location())
                             .arg(current)
                             .arg(SqlDialect::kSchemaVersion));
    if (current == SqlDialect::kSchemaVersion) return;
    for (int step = current; step < SqlDialect::kSchemaVersion; ++step) {
        for (const QString& statement : m_dialect->migration(step)) runSql(m_db, statement);
    }
    m_dialect->setSchemaVersion(m_db, SqlDialect::kSchemaVersion);
    transaction.commit();
}

void SqlStore::checkConnection() {
    if (!m_suspect) return;
    m_suspect = false;
    QSqlQuery probe(m_db);
    if (m_db.isOpen() && probe.exec(QStringLiteral("SELECT 1"))) return;
    // The connection is gone (the database restarted, the network dropped):
    // a new one, so one failed request is all a server loses.
    probe = QSqlQuery();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
    try {
        m_db = m_dialect->connect(m_connectionName);
    } catch (const StoreError&) {
        // A failed reconnect stays suspect, so the next call tries again.
        m_suspect = true;
        throw;
    }
}

// Any statement error marks the connection suspect, even on a live connection; the next probe then
// finds it alive and keeps it.
QSqlQuery SqlStore::run(const QString& sql, const QVariantList& values) {
    try {
        return runSql(m_db, sql, values);
    } catch (const StoreError&) {
        m_suspect = true;
        throw;
    }
}

void SqlStore::upsertUser(const QString& sub, const QString& email, const QString& name,
                          const QDateTime& now) {
    Transaction transaction(*this);
    run(QStringLiteral("INSERT INTO users (sub, email, name, created_at, updated_at) VALUES (?, ?, ?, ?, ?) "
                       "ON CONFLICT(sub) DO UPDATE SET email = excluded.email, name = excluded.name, "
                       "updated_at = excluded.updated_at"),
        {sub, notNull(email), notNull(name), utcText(now), utcText(now)});
    transaction.commit();
}

QList<StoredUser> SqlStore::users() {
    checkConnection();
    QSqlQuery query =
        run(QStringLiteral("SELECT sub, email, name FROM users ORDER BY ") + m_dialect->userOrder());
    QList<StoredUser> users;
    while (query.next())
        users.append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    return users;
}

void SqlStore::recordSpeechKey(const QString& sub, const QString& keyHash, const QDateTime& issuedAt) {
    Transaction transaction(*this);
    run(QStringLiteral("INSERT INTO usage_sessions (sub, key_hash, started_at) VALUES (?, ?, ?)"),
        {sub, keyHash, utcText(issuedAt)});
    transaction.commit();
}

std::optional<ServerStore::KeyOwner> SqlStore::speechKeyOwner(const QString& keyHash) {
    checkConnection();
    QSqlQuery query =
        run(QStringLiteral("SELECT sub, started_at FROM usage_sessions WHERE key_hash = ?"), {keyHash});
    if (!query.next()) return std::nullopt;
    return KeyOwner{query.value(0).toString(), fromUtcText(query.value(1).toString())};
}

// A report of 90 seconds at 12:00:00 that creates a row backdates started_at to 11:58:30. A
// measured audio value comes back only when the first update found this user's row and audio was
// already recorded; every other path returns nullopt.
std::optional<double> SqlStore::reportDuration(const QString& sub, const QString& keyHash, qint64 seconds,
                                               const QDateTime& now) {
    Transaction transaction(*this);
    std::optional<double> measured;
    QSqlQuery updated =
        run(QStringLiteral("UPDATE usage_sessions SET reported_seconds = ? WHERE key_hash = ? AND sub = ?"),
            {seconds, keyHash, sub});
    // No row for this key and user, so a keyed row is created; ON CONFLICT keeps a concurrent or
    // foreign row intact.
    if (updated.numRowsAffected() == 0) {
        // Keyed, so a retried report replaces this one too; a key that belongs
        // to someone else leaves their session alone.
        QSqlQuery keyed =
            run(QStringLiteral("INSERT INTO usage_sessions (sub, key_hash, started_at, reported_seconds) "
                               "VALUES (?, ?, ?, ?) ON CONFLICT (key_hash) DO NOTHING"),
                {sub, keyHash, utcText(now.addSecs(-seconds)), seconds});
        // Nothing inserted: the key's session is someone else's, or another
        // server has just taken the same report and made it (so update it).
        if (keyed.numRowsAffected() == 0 &&
            run(QStringLiteral(
                    "UPDATE usage_sessions SET reported_seconds = ? WHERE key_hash = ? AND sub = ?"),
                {seconds, keyHash, sub})
                    .numRowsAffected() == 0) {
            // The key belongs to another user, so the report is stored as an unkeyed row of this
            // user and still counts.
            run(QStringLiteral(
                    "INSERT INTO usage_sessions (sub, started_at, reported_seconds) VALUES (?, ?, ?)"),
                {sub, utcText(now.addSecs(-seconds)), seconds});
        }
    } else {
        QSqlQuery audio =
            run(QStringLiteral("SELECT audio_seconds FROM usage_sessions WHERE key_hash = ? AND "
                               "sub = ? AND audio_seconds IS NOT NULL"),
                {keyHash, sub});
        if (audio.next()) measured = audio.value(0).toDouble();
    }
    transaction.commit();
    return measured;
}

// Audio of 12.5 seconds that creates a row backdates started_at by 12500 ms. The returned value is
// the app's report when that row already held one, so the caller can compare the two.
std::optional<qint64> SqlStore::reportAudio(const QString& sub, const QString& keyHash, double seconds,
                                            const QDateTime& now) {
    Transaction transaction(*this);
    std::optional<qint64> reported;
    QSqlQuery session =
        run(QStringLiteral("SELECT reported_seconds FROM usage_sessions WHERE key_hash = ? AND sub = ?"),
            {keyHash, sub});
    if (session.next()) {
        // A row that exists with no report yet leaves the result empty, while the audio is still
        // written.
        if (!session.value(0).isNull()) reported = session.value(0).toLongLong();
        run(QStringLiteral("UPDATE usage_sessions SET audio_seconds = ? WHERE key_hash = ? AND sub = ?"),
            {seconds, keyHash, sub});
    } else {
        // A key this store never issued (or already forgot): the audio still counts.
        run(QStringLiteral("INSERT INTO usage_sessions (sub, started_at, audio_seconds) VALUES (?, ?, ?)"),
            {sub, utcText(now.addMSecs(qint64(-seconds * 1000))), seconds});
    }
    transaction.commit();
    return reported;
}

void SqlStore::addUsageSession(const QString& sub, const QString& startedAt, qint64 seconds) {
    Transaction transaction(*this);
    run(QStringLiteral("INSERT INTO usage_sessions (sub, started_at, reported_seconds) VALUES (?, ?, ?)"),
        {sub, startedAt, seconds});
    transaction.commit();
}

void SqlStore::clearUsageSessions(const QString& sub) {
    Transaction transaction(*this);
    run(QStringLiteral("DELETE FROM usage_sessions WHERE sub = ?"), {sub});
    transaction.commit();
}

qint64 SqlStore::usedSecondsSince(const QString& sub, const QDateTime& from) {
    checkConnection();
    // Sums the dialect's counted seconds over sessions started at or after from; COALESCE yields 0
    // when there are none, and the result is cast to BIGINT.
    QSqlQuery query = run(QStringLiteral("SELECT CAST(COALESCE(SUM(%1), 0) AS BIGINT) FROM usage_sessions "
                                         "WHERE sub = ? AND started_at >= ?")
                              .arg(m_dialect->countedSeconds()),
                          {sub, utcText(from)});
    return query.next() ? query.value(0).toLongLong() : 0;
}

QList<UsageRow> SqlStore::usageSessions(const QString& sub) {
    checkConnection();
    // Rows with neither value, such as keys issued but never used, are left out. Newest first,
    // with id breaking ties between equal start times.
    QSqlQuery query = run(QStringLiteral("SELECT started_at, %1 FROM usage_sessions WHERE sub = ? AND "
                                         "(reported_seconds IS NOT NULL OR audio_seconds IS NOT NULL) "
                                         "ORDER BY started_at DESC, id DESC")
                              .arg(m_dialect->countedSeconds()),
                          {sub});
    QList<UsageRow> rows;
    while (query.next()) rows.append({query.value(0).toString(), query.value(1).toLongLong()});
    return rows;
}

std::optional<StoredPreferences> SqlStore::preferences(const QString& sub) {
    checkConnection();
    QSqlQuery query =
        run(QStringLiteral(
                "SELECT language_hints, context_terms, updated_at FROM desktop_preferences WHERE sub = ?"),
            {sub});
    // No row gives nullopt, unlike a stored row holding empty lists.
    if (!query.next()) return std::nullopt;
    return StoredPreferences{listFromText(query.value(0).toString()), listFromText(query.value(1).toString()),
                             query.value(2).toString()};
}

void SqlStore::savePreferences(const QString& sub, const StoredPreferences& preferences) {
    Transaction transaction(*this);
    // Both lists are stored as compact JSON arrays, which preferences() reads back with
    // listFromText.
    run(QStringLiteral(
            "INSERT INTO desktop_preferences (sub, language_hints, context_terms, updated_at) "
            "VALUES (?, ?, ?, ?) ON CONFLICT(sub) DO UPDATE SET language_hints = excluded.language_hints, "
            "context_terms = excluded.context_terms, updated_at = excluded.updated_at"),
        // "Never stamped" is stored as ''.
        {sub, listText(preferences.languageHints), listText(preferences.contextTerms),
         notNull(preferences.updatedAt)});
    transaction.commit();
}

void SqlStore::clearPreferences(const QString& sub) {
    Transaction transaction(*this);
    run(QStringLiteral("DELETE FROM desktop_preferences WHERE sub = ?"), {sub});
    transaction.commit();
}
