/*
 * Keeps secure-store values in a hash in memory. The asynchronous read, write and remove work on
 * the same hash as the direct accessors, so a test can seed values with setValue and check them
 * with value or keys. A set failure message makes the matching coroutine throw SecureStoreError
 * before the hash is touched.
 */
#include "tests/support/memory_secure_store.h"

#include <algorithm>

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    if (m_readFailure) throw SecureStoreError(*m_readFailure);
    co_return value(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value) {
    if (m_failure) throw SecureStoreError(*m_failure);
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key) {
    if (m_failure) throw SecureStoreError(*m_failure);
    m_values.remove(key);
    co_return;
}

void MemorySecureStore::setFailure(std::optional<QString> message) {
    m_failure = std::move(message);
}

void MemorySecureStore::setReadFailure(std::optional<QString> message) {
    m_readFailure = std::move(message);
}

std::optional<QString> MemorySecureStore::value(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return *it;
}

void MemorySecureStore::setValue(const QString& key, const QString& value) {
    m_values.insert(key, value);
}

QStringList MemorySecureStore::keys() const {
    QStringList result = m_values.keys();
    // Sorted because QHash order is arbitrary, so tests can compare against a fixed list.
    std::sort(result.begin(), result.end());
    return result;
}

void MemorySecureStore::clear() {
    m_values.clear();
}
