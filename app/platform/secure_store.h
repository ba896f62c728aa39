#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// The platform refused or could not perform a secure-store operation. The text
// is the platform's own message (callers match on parts of it).
class SecureStoreError : public std::runtime_error {
public:
    explicit SecureStoreError(const QString& message);
    // The keychain's refusal of `operation` on `key`, logged (never the value):
    // `unreachable` when there is no usable keychain at all.
    static SecureStoreError refused(const char* operation, const QString& key, const QString& message,
                                    bool unreachable);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// String values by string key, kept in the user's keychain. The whole module
// shares one store (see shared()); services take another through their setup,
// which is how tests hand in their own.
class SecureStore {
public:
    virtual ~SecureStore() = default;

    // The stored value, or none when the key has never been written or was removed.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    // Removing a key that is not stored is not an error.
    virtual QCoro::Task<> remove(QString key) = 0;
    // Starts reading keys that are about to be read, so the round trips overlap
    // other work; the next read() of each takes that result. Optional.
    virtual void readAhead(const QStringList& keys) { Q_UNUSED(keys); }

    // The process-wide store: the user's keychain.
    static SecureStore& shared();
};
