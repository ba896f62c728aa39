#include "app/platform/secure_store.h"

#include "app/platform/keychain_secure_store.h"

SecureStoreError::SecureStoreError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

namespace {
SecureStore* installedStore = nullptr;
}  // namespace

SecureStore& SecureStore::shared() {
    if (installedStore) return *installedStore;
    static KeychainSecureStore keychainStore;
    return keychainStore;
}

void SecureStore::setShared(SecureStore* store) {
    installedStore = store;
}
