#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// A database statement failed; the transaction it was part of was rolled back.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct UsageRow {
    QString startedAt;  // as stored: ISO 8601 UTC with milliseconds
    qint64 seconds = 0;
};

struct StoredPreferences {
    QStringList languageHints;
    QStringList contextTerms;
    QString updatedAt;  // ISO 8601 UTC as written; empty when never stamped
};

struct StoredUser {
    QString sub;
    QString email;
    QString name;
};

// The server's state in one SQLite file: users, usage sessions, desktop
// preferences and the speech keys issued (as hashes). The schema is created
// and migrated on open; every write runs in a transaction.
class ServerStore {
public:
    // Newest schema this build writes (PRAGMA user_version).
    static constexpr int kSchemaVersion = 1;

    explicit ServerStore(QString filePath);
    ~ServerStore();
    ServerStore(const ServerStore&) = delete;
    ServerStore& operator=(const ServerStore&) = delete;

    // Creates the file (owner-only) and its folder if needed and brings the
    // schema up to date. Throws StoreError. The path ":memory:" keeps
    // everything in memory, for the tests' backend.
    void open();
    QString filePath() const { return m_path; }

    void upsertUser(const QString& sub, const QString& email, const QString& name, const QDateTime& now);
    // In the order they first signed in.
    QList<StoredUser> users();

    // A speech key issued for `sub`; it also opens the usage session of that dictation.
    void recordSpeechKey(const QString& sub, const QString& keyHash, const QDateTime& issuedAt);
    struct KeyOwner {
        QString sub;
        QDateTime issuedAt;
    };
    std::optional<KeyOwner> speechKeyOwner(const QString& keyHash);

    // The duration the app reports for the dictation of `keyHash`. A second
    // report for the same key replaces the first, so a retried report never
    // counts twice; it never replaces audio measured on the key's stream.
    // An unknown key opens a session of its own. Returns the measured seconds
    // of that session, if any, so a disagreement can be told.
    std::optional<double> reportDuration(const QString& sub, const QString& keyHash, qint64 seconds,
                                         const QDateTime& now);
    // Audio the speech endpoint measured on the stream of `keyHash`: what the
    // session counts from now on. Returns the duration the app reported for
    // it, if any.
    std::optional<qint64> reportAudio(const QString& sub, const QString& keyHash, double seconds,
                                      const QDateTime& now);

    // A finished session as is, e.g. one carried over from elsewhere.
    void addUsageSession(const QString& sub, const QString& startedAt, qint64 seconds);
    // Forgets every session of `sub`, speech keys included.
    void clearUsageSessions(const QString& sub);

    // Counted seconds of the sessions started at or after `from`.
    qint64 usedSecondsSince(const QString& sub, const QDateTime& from);
    // Counted sessions, newest first.
    QList<UsageRow> usageSessions(const QString& sub);

    std::optional<StoredPreferences> preferences(const QString& sub);
    void savePreferences(const QString& sub, const StoredPreferences& preferences);
    void clearPreferences(const QString& sub);

private:
    class Transaction;
    void createOwnerOnly();
    void migrate();

    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_db;
};

// Time stamps as stored and exchanged: ISO 8601 UTC with milliseconds.
QString utcText(const QDateTime& time);
