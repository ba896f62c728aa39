/*
 * Binds SecureStore::shared() to one KeychainSecureStore.
 */
#include "app/platform/keychain_secure_store.h"

SecureStore& SecureStore::shared() {
    // This function-local static is built on the first call and then reused for the whole process.
    static KeychainSecureStore keychainStore;
    return keychainStore;
}
