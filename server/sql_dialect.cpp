/*
 * Picks a dialect from the location's scheme, and runs single statements so that every failure
 * surfaces as a StoreError carrying the SQL text.
 */
#include "server/sql_dialect.h"

#include <QSqlError>

#include "server/server_store.h"

std::unique_ptr<SqlDialect> SqlDialect::forLocation(const QString& location) {
    if (location.startsWith(u"postgresql://") || location.startsWith(u"postgres://"))
        return makePostgresDialect(location);
    // Anything without a postgres scheme, including ":memory:", is treated as a SQLite path.
    return makeSqliteDialect(location);
}

QSqlQuery runSql(QSqlDatabase& db, const QString& sql, const QVariantList& values) {
    QSqlQuery query(db);
    // PostgreSQL prepares no schema statements; those never take values.
    if (values.isEmpty()) {
        if (!query.exec(sql)) throw StoreError(sql + QStringLiteral(": ") + query.lastError().text());
        return query;
    }
    // Values are bound positionally, in list order, to the statement's ? placeholders.
    if (!query.prepare(sql)) throw StoreError(sql + QStringLiteral(": ") + query.lastError().text());
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec()) throw StoreError(sql + QStringLiteral(": ") + query.lastError().text());
    return query;
}
