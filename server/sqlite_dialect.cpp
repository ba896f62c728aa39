// The embedded default: one SQLite file in the data folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

#include "server/server_store.h"
#include "server/sql_dialect.h"

namespace {

class SqliteDialect final : public SqlDialect {
public:
    explicit SqliteDialect(QString path) : m_path(std::move(path)) {}

    QString location() const override { return m_path; }

    QSqlDatabase connect(const QString& connectionName) override {
        const bool inMemory = m_path == u":memory:";
        // Done before addDatabase so the file already exists owner-only when SQLite opens it.
        if (!inMemory) createOwnerOnly();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(m_path);
        // Waits up to 5000 ms on a lock held by another connection before a statement fails as
        // busy.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) throw StoreError(QStringLiteral("open ") + m_path + ": " + db.lastError().text());
        if (!inMemory) {
            // WAL: a killed process loses at most the transaction it was in.
            runSql(db, QStringLiteral("PRAGMA journal_mode=WAL"));
            // With WAL, FULL syncs at every commit, so a committed transaction also survives a
            // power loss.
            runSql(db, QStringLiteral("PRAGMA synchronous=FULL"));
        }
        // SQLite enforces foreign keys only per connection, so this runs on every connect.
        runSql(db, QStringLiteral("PRAGMA foreign_keys=ON"));
        return db;
    }

    int lockedSchemaVersion(QSqlDatabase& db) override {
        QSqlQuery version = runSql(db, QStringLiteral("PRAGMA user_version"));
        // A new file has user_version 0, so it reads as version 0 and gets migration(0).
        return version.next() ? version.value(0).toInt() : 0;
    }
    void setSchemaVersion(QSqlDatabase& db, int version) override {
        // The version is formatted into the text; being an int, it can only add digits.
        runSql(db, QStringLiteral("PRAGMA user_version = %1").arg(version));
    }

    // Returns the statements that lead from `version` to the next one; only version 0 has any, and
    // every other version gets an empty list.
    QStringList migration(int version) const override {
        switch (version) {
            case 0:
                return {
                    QStringLiteral(
                        "CREATE TABLE users (sub TEXT PRIMARY KEY, email TEXT NOT NULL DEFAULT '', "
                        "name TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, "
                        "updated_at TEXT NOT NULL)"),
                    QStringLiteral("CREATE TABLE usage_sessions (id INTEGER PRIMARY KEY, sub TEXT NOT NULL, "
                                   "key_hash TEXT UNIQUE, started_at TEXT NOT NULL, "
                                   "reported_seconds INTEGER CHECK (reported_seconds >= 0), "
                                   "audio_seconds REAL CHECK (audio_seconds >= 0))"),
                    QStringLiteral("CREATE INDEX usage_sessions_by_user ON usage_sessions (sub, started_at)"),
                    QStringLiteral("CREATE TABLE desktop_preferences (sub TEXT PRIMARY KEY, "
                                   "language_hints TEXT NOT NULL, context_terms TEXT NOT NULL, "
                                   "updated_at TEXT NOT NULL)"),
                };
        }
        return {};
    }

    QString countedSeconds() const override {
        // Rounded audio seconds when recorded, otherwise reported seconds: audio 12.5 rounds to 13
        // and gives 13; audio NULL with reported 10 gives 10; both NULL give NULL.
        return QStringLiteral("COALESCE(CAST(ROUND(audio_seconds) AS INTEGER), reported_seconds)");
    }
    // users has a TEXT primary key, so rowid is SQLite's implicit integer key, which grows as rows
    // are inserted.
    QString userOrder() const override { return QStringLiteral("rowid"); }

private:
    void createOwnerOnly() {
        const QFileInfo info(m_path);
        // Folders made here are the server's own and owner-only; a folder that
        // already existed is someone else's choice and keeps its permissions
        // (as root, --data-dir /tmp must not lock everyone out of /tmp).
        QStringList missing;
        // Climbs from the file's folder to the first existing ancestor or the root, prepending
        // each missing folder: for /a/b/c/db with only /a existing, missing becomes [/a/b,
        // /a/b/c], created outermost first.
        for (QDir dir(info.absolutePath()); !dir.exists();
             dir.setPath(QFileInfo(dir.absolutePath()).path())) {
            missing.prepend(dir.absolutePath());
            if (dir.isRoot()) break;
        }
        for (const QString& folder : std::as_const(missing)) {
            // A failed mkdir is tolerated when the folder exists by now, for example made by
            // another process in between.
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
        // Applied to an existing file as well, so a database found readable by others is
        // tightened; the result is not checked.
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QString m_path;
};

}  // namespace

// The class is in an anonymous namespace, so this is the only way other files obtain one.
std::unique_ptr<SqlDialect> makeSqliteDialect(const QString& path) {
    return std::make_unique<SqliteDialect>(path);
}
