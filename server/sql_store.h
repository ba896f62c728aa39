#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>

#include "server/server_store.h"
#include "server/sql_dialect.h"

// The store on SQL: an embedded SQLite file (the default) or a PostgreSQL
// database several servers share, told apart by the location. The schema is
// created and migrated on open; a database from a newer server is refused.
class SqlStore final : public ServerStore {
public:
    // A file path (":memory:" keeps everything in memory, for the tests'
    // backend) or a postgresql:// URL.
    explicit SqlStore(const QString& location);
    ~SqlStore() override;
    SqlStore(const SqlStore&) = delete;
    SqlStore& operator=(const SqlStore&) = delete;

    // Connects and brings the schema up to date. Throws StoreError.
    void open();

    QString location() const override { return m_dialect->location(); }

    void upsertUser(const QString& sub, const QString& email, const QString& name,
                    const QDateTime& now) override;
    QList<StoredUser> users() override;
    void recordSpeechKey(const QString& sub, const QString& keyHash, const QDateTime& issuedAt) override;
    std::optional<KeyOwner> speechKeyOwner(const QString& keyHash) override;
    std::optional<double> reportDuration(const QString& sub, const QString& keyHash, qint64 seconds,
                                         const QDateTime& now) override;
    std::optional<qint64> reportAudio(const QString& sub, const QString& keyHash, double seconds,
                                      const QDateTime& now) override;
    void addUsageSession(const QString& sub, const QString& startedAt, qint64 seconds) override;
    void clearUsageSessions(const QString& sub) override;
    qint64 usedSecondsSince(const QString& sub, const QDateTime& from) override;
    QList<UsageRow> usageSessions(const QString& sub) override;
    std::optional<StoredPreferences> preferences(const QString& sub) override;
    void savePreferences(const QString& sub, const StoredPreferences& preferences) override;
    void clearPreferences(const QString& sub) override;

private:
    class Transaction;
    void migrate();
    // After a failure: a new connection if the old one no longer answers.
    void checkConnection();
    QSqlQuery run(const QString& sql, const QVariantList& values = {});

    std::unique_ptr<SqlDialect> m_dialect;
    QString m_connectionName;
    QSqlDatabase m_db;
    bool m_suspect = false;  // the last statement failed
};
