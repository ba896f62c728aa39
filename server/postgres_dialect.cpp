// PostgreSQL through Qt's QPSQL driver: one database several servers share.
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>

#include "server/server_store.h"
#include "server/sql_dialect.h"

namespace {

// Held for the migration's transaction, so servers starting together on a
// new database do not both create its tables.
constexpr qint64 kSchemaLock = 0x5175696c6c6f6e;

class PostgresDialect final : public SqlDialect {
public:
    explicit PostgresDialect(const QString& url) : m_url(url) {}

    QString location() const override { return m_url.toString(QUrl::RemovePassword); }

    QSqlDatabase connect(const QString& connectionName) override {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
        if (!m_url.isValid() || m_url.path().size() < 2)
            throw StoreError(QStringLiteral("%1 names no database").arg(location()));
        db.setHostName(m_url.host());
        if (m_url.port() > 0) db.setPort(m_url.port());
        db.setDatabaseName(m_url.path().mid(1));
        db.setUserName(m_url.userName());
        db.setPassword(m_url.password());
        // Anything else libpq knows (sslmode, connect_timeout, a socket folder
        // as host, ...) comes as query items.
        QStringList options;
        for (const auto& [name, value] : QUrlQuery(m_url).queryItems(QUrl::FullyDecoded))
            options << name + QLatin1Char('=') + value;
        db.setConnectOptions(options.join(QLatin1Char(';')));
        if (!db.open()) throw StoreError(QStringLiteral("open ") + location() + ": " + db.lastError().text());
        return db;
    }

    int lockedSchemaVersion(QSqlDatabase& db) override {
        runSql(db, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLock));
        runSql(db, QStringLiteral("CREATE TABLE IF NOT EXISTS quillon_schema (version INTEGER NOT NULL)"));
        QSqlQuery version = runSql(db, QStringLiteral("SELECT MAX(version) FROM quillon_schema"));
        return version.next() ? version.value(0).toInt() : 0;
    }
    void setSchemaVersion(QSqlDatabase& db, int version) override {
        runSql(db, QStringLiteral("DELETE FROM quillon_schema"));
        runSql(db, QStringLiteral("INSERT INTO quillon_schema (version) VALUES (?)"), {version});
    }

    // As SQLite's, with PostgreSQL's types: 64-bit counts, double precision
    // for measured audio, and time stamps compared byte by byte (COLLATE "C")
    // whatever the database's locale.
    QStringList migration(int version) const override {
        switch (version) {
            case 0:
                return {
                    QStringLiteral("CREATE TABLE users (id BIGINT GENERATED ALWAYS AS IDENTITY UNIQUE, "
                                   "sub TEXT PRIMARY KEY, email TEXT NOT NULL DEFAULT '', "
                                   "name TEXT NOT NULL DEFAULT '', created_at TEXT NOT NULL, "
                                   "updated_at TEXT NOT NULL)"),
                    QStringLiteral("CREATE TABLE usage_sessions (id BIGINT GENERATED ALWAYS AS IDENTITY "
                                   "PRIMARY KEY, sub TEXT NOT NULL, key_hash TEXT UNIQUE, "
                                   "started_at TEXT COLLATE \"C\" NOT NULL, "
                                   "reported_seconds BIGINT CHECK (reported_seconds >= 0), "
                                   "audio_seconds DOUBLE PRECISION CHECK (audio_seconds >= 0))"),
                    QStringLiteral("CREATE INDEX usage_sessions_by_user ON usage_sessions (sub, started_at)"),
                    QStringLiteral("CREATE TABLE desktop_preferences (sub TEXT PRIMARY KEY, "
                                   "language_hints TEXT NOT NULL, context_terms TEXT NOT NULL, "
                                   "updated_at TEXT NOT NULL)"),
                };
        }
        return {};
    }

    // ROUND on a double rounds half to even here; on NUMERIC half away from
    // zero, as SQLite does.
    QString countedSeconds() const override {
        return QStringLiteral(
            "COALESCE(CAST(ROUND(CAST(audio_seconds AS NUMERIC)) AS BIGINT), reported_seconds)");
    }
    QString userOrder() const override { return QStringLiteral("id"); }

private:
    QUrl m_url;
};

}  // namespace

std::unique_ptr<SqlDialect> makePostgresDialect(const QString& url) {
    return std::make_unique<PostgresDialect>(url);
}
