#include "app/platform/secure_store.h"

SecureStoreError::SecureStoreError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

// shared() comes from the platform's own file: the Secret Service on Linux,
// QtKeychain on macOS.
