#pragma once

#include "app/platform/reads_ahead.h"
#include "app/platform/secure_store.h"

// The secure store on the system keychain through QtKeychain: the app's on
// macOS (the Keychain); on Linux the app speaks the Secret Service itself and
// this one proves items stay readable both ways. One service name for every key, so
// all parts of the module share one set of items. There is deliberately no
// plaintext fallback: without a reachable keychain every operation fails.
class KeychainSecureStore : public SecureStore {
public:
    static inline const QString defaultServiceName = QStringLiteral("com.orvanta.quillon");

    explicit KeychainSecureStore(QString serviceName = defaultServiceName);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    void readAhead(const QStringList& keys) override;

    QString serviceName() const { return m_serviceName; }

private:
    QCoro::Task<std::optional<QString>> readFromKeychain(QString key);

    QString m_serviceName;
    // Reads started ahead, by key, until a read() takes them or a write or
    // remove of the key drops them.
    ReadsAhead m_ahead;
};
