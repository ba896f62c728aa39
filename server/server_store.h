#pragma once

#include <QDateTime>
#include <QList>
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

// The server's state: users, usage sessions, desktop preferences and the
// speech keys issued (as hashes). Every write is one transaction, so several
// servers may share one database. Every call throws StoreError on failure.
class ServerStore {
public:
    virtual ~ServerStore() = default;

    // Where the data lives, for messages (never a password).
    virtual QString location() const = 0;

    virtual void upsertUser(const QString& sub, const QString& email, const QString& name,
                            const QDateTime& now) = 0;
    // In the order they first signed in.
    virtual QList<StoredUser> users() = 0;

    // A speech key issued for `sub`; it also opens the usage session of that dictation.
    virtual void recordSpeechKey(const QString& sub, const QString& keyHash, const QDateTime& issuedAt) = 0;
    struct KeyOwner {
        QString sub;
        QDateTime issuedAt;
    };
    virtual std::optional<KeyOwner> speechKeyOwner(const QString& keyHash) = 0;

    // The duration the app reports for the dictation of `keyHash`. A second
    // report for the same key replaces the first, so a retried report never
    // counts twice; it never replaces audio measured on the key's stream.
    // An unknown key opens a session of its own. Returns the measured seconds
    // of that session, if any, so a disagreement can be told.
    virtual std::optional<double> reportDuration(const QString& sub, const QString& keyHash, qint64 seconds,
                                                 const QDateTime& now) = 0;
    // Audio the speech endpoint measured on the stream of `keyHash`: what the
    // session counts from now on. Returns the duration the app reported for
    // it, if any.
    virtual std::optional<qint64> reportAudio(const QString& sub, const QString& keyHash, double seconds,
                                              const QDateTime& now) = 0;

    // A finished session as is, e.g. one carried over from elsewhere.
    virtual void addUsageSession(const QString& sub, const QString& startedAt, qint64 seconds) = 0;
    // Forgets every session of `sub`, speech keys included.
    virtual void clearUsageSessions(const QString& sub) = 0;

    // Counted seconds of the sessions started at or after `from`.
    virtual qint64 usedSecondsSince(const QString& sub, const QDateTime& from) = 0;
    // Counted sessions, newest first.
    virtual QList<UsageRow> usageSessions(const QString& sub) = 0;

    virtual std::optional<StoredPreferences> preferences(const QString& sub) = 0;
    virtual void savePreferences(const QString& sub, const StoredPreferences& preferences) = 0;
    virtual void clearPreferences(const QString& sub) = 0;
};

// Time stamps as stored and exchanged: ISO 8601 UTC with milliseconds.
QString utcText(const QDateTime& time);
