/*
 * Turns a secure-store write or removal into a log line instead of an exception. Each coroutine
 * awaits the store and catches SecureStoreError. It then passes the message to logRefusedWrite,
 * which uses a milder message when the error text says user interaction is not allowed.
 */
#include "app/services/dictation/guarded_store.h"

#include "app/platform/secure_store.h"
#include "app/services/dictation/dictation_log.h"

using namespace Qt::StringLiterals;

namespace {

void logRefusedWrite(const QString& key, const QString& error) {
    // The keychain refuses access while the session is locked or the app is in the background.
    if (error.contains(u"User interaction is not allowed"_s)) {
        dictation_detail::log(
            u"⚠️ Skipping secure storage write for %1 while macOS keychain is unavailable in the background."_s
                .arg(key));
    } else {
        dictation_detail::log(u"⚠️ Secure storage write failed for %1: %2"_s.arg(key, error));
    }
}

}  // namespace

QCoro::Task<> writeOrLog(SecureStore& store, QString key, QString value) {
    std::optional<QString> failure;
    // Only SecureStoreError is caught here; any other exception still reaches the caller.
    try {
        co_await store.write(key, value);
    } catch (const SecureStoreError& e) {
        failure = e.message();
    }
    if (failure) logRefusedWrite(key, *failure);
}

QCoro::Task<> removeOrLog(SecureStore& store, QString key) {
    std::optional<QString> failure;
    try {
        co_await store.remove(key);
    } catch (const SecureStoreError& e) {
        failure = e.message();
    }
    if (failure) logRefusedWrite(key, *failure);
}
