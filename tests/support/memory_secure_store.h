#pragma once

#include <QHash>
#include <QStringList>

#include "app/platform/secure_store.h"

// An in-memory secure store for tests, with failure injection.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // With a message, writes and removes throw SecureStoreError(message) and leave
    // the stored values untouched; std::nullopt makes them work again.
    void setFailure(std::optional<QString> message);
    // The same for reads.
    void setReadFailure(std::optional<QString> message);

    // Direct access without going through the asynchronous interface.
    std::optional<QString> value(const QString& key) const;
    void setValue(const QString& key, const QString& value);
    QStringList keys() const;
    void clear();

private:
    QHash<QString, QString> m_values;
    std::optional<QString> m_failure;
    std::optional<QString> m_readFailure;
};
