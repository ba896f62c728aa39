#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>

// What differs between the databases the store runs on: how a connection is
// made, the schema's types, where the schema version is kept, and the few
// expressions the two write differently. The queries themselves are shared.
class SqlDialect {
public:
    virtual ~SqlDialect() = default;

    // Newest schema this build writes.
    static constexpr int kSchemaVersion = 1;

    // A file path (SQLite; ":memory:" keeps everything in memory) or a
    // postgresql:// URL.
    static std::unique_ptr<SqlDialect> forLocation(const QString& location);

    // For messages: the file, or the URL without its password.
    virtual QString location() const = 0;
    // Opens the connection `connectionName`. Throws StoreError.
    virtual QSqlDatabase connect(const QString& connectionName) = 0;
    // Within the migration's transaction: keeps other servers out of it until
    // it commits, then tells the version the database has (0: none yet).
    virtual int lockedSchemaVersion(QSqlDatabase& db) = 0;
    virtual void setSchemaVersion(QSqlDatabase& db, int version) = 0;
    // The statements that bring the schema from `version` to `version` + 1.
    virtual QStringList migration(int version) const = 0;

    // What a session counts, in whole seconds: the measured audio rounded
    // half away from zero, else the app's report.
    virtual QString countedSeconds() const = 0;
    // The column that orders users by their first sign-in.
    virtual QString userOrder() const = 0;
};

// Runs one statement with positional values. Throws StoreError.
QSqlQuery runSql(QSqlDatabase& db, const QString& sql, const QVariantList& values = {});

std::unique_ptr<SqlDialect> makeSqliteDialect(const QString& path);
std::unique_ptr<SqlDialect> makePostgresDialect(const QString& url);
