/*
 * Builds SecureStoreError values. The constructor keeps the platform's message twice: as the
 * std::runtime_error text and as the QString that message() returns. refused() logs one of two
 * warnings, then returns such an error.
 */
#include "app/platform/secure_store.h"

#include <QDebug>

SecureStoreError::SecureStoreError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

SecureStoreError SecureStoreError::refused(const char* operation, const QString& key, const QString& message,
                                           bool unreachable) {
    // One warning is for having no usable keychain at all, the other for a single failed keychain
    // call. Each names the operation and the key, never the value.
    if (unreachable) {
        qWarning().noquote() << QStringLiteral(
                                    "⚠️ secure store: no usable system keychain (%1); %2 of %3 refused, "
                                    "nothing is stored in plain text instead")
                                    .arg(message, QString::fromLatin1(operation), key);
    } else {
        qWarning().noquote() << QStringLiteral(
                                    "⚠️ secure store: the system keychain failed the %1 of %2: %3")
                                    .arg(QString::fromLatin1(operation), key, message);
    }
    return SecureStoreError(message);
}

// shared() comes from the platform's own file: the Secret Service on Linux,
// QtKeychain on macOS.
