// An id token as the session restore meets it in the secure store: split,
// base64url-decoded, parsed, and its claims read into the signed-in user.
#include <QJsonDocument>
#include <QJsonObject>

#include "app/services/accounts/auth_service.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"

QUILLON_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString token = QString::fromUtf8(fuzzing::bytes(data, size));
    AuthService::_decodeIdToken(token);

    // Without an access token the restore stays offline: claims only.
    MemorySecureStore store;
    QJsonObject credentials;
    credentials.insert(QStringLiteral("id_token"), token);
    store.setValue(QStringLiteral("auth_credentials"),
                   QString::fromUtf8(QJsonDocument(credentials).toJson(QJsonDocument::Compact)));
    AuthServiceSetup setup;
    setup.store = &store;
    setup.backendBaseUrl = QStringLiteral("http://127.0.0.1:9");
    AuthService service(std::move(setup));
    const auto restored = testing::run(service.checkExistingSession());
    fuzzing::require(restored.value.has_value(), "the restore never throws");
    if (*restored.value) fuzzing::require(service.user().has_value(), "a restored session has a user");
    return 0;
}
