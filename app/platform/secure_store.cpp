#include "app/platform/secure_store.h"

#include "app/platform/keychain_secure_store.h"

SecureStoreError::SecureStoreError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

SecureStore& SecureStore::shared() {
    static KeychainSecureStore keychainStore;
    return keychainStore;
}
