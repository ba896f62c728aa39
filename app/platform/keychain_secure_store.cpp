#include "app/platform/keychain_secure_store.h"
