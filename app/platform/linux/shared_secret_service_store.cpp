/*
 * Backs SecureStore::shared() with one lazily built Secret Service store.
 */
#include "app/platform/linux/secret_service_store.h"

SecureStore& SecureStore::shared() {
    static SecretServiceStore secretServiceStore;
    return secretServiceStore;
}
