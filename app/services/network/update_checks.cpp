/*
 * Keeps the user's automatic-update choice in the file-local s_choice. Until load() or
 * setEnabled() sets it, the backend-dependent default applies, and each change is passed to
 * TextInjector.
 */
#include "app/services/network/update_checks.h"

#include <optional>

#include "app/global/app_config.h"
#include "app/global/local_service.h"
#include "app/platform/secure_store.h"
#include "app/services/dictation/text_injector.h"

using namespace Qt::StringLiterals;

namespace update_checks {

namespace {
// Empty means no choice read or made yet; enabled() then uses the default for the configured
// backend.
std::optional<bool> s_choice;
}  // namespace

bool defaultFor(const QString& backendBaseUrl) {
    return !local_service::isLoopbackUrl(backendBaseUrl);
}

bool enabled() {
    return s_choice.value_or(defaultFor(AppConfig::backendBaseUrl()));
}

QCoro::Task<> load(SecureStore& store) {
    const std::optional<QString> stored = co_await store.read(storeKey);
    // Nothing stored (a new user, another account): the default for the backend.
    s_choice = stored ? std::optional<bool>(*stored == u"true") : std::nullopt;
    co_await TextInjector::setAutomaticUpdateChecks(enabled());
}

QCoro::Task<> setEnabled(SecureStore& store, bool value) {
    // Set before the write, so enabled() reports the new value even when the write fails.
    s_choice = value;
    co_await store.write(storeKey, value ? u"true"_s : u"false"_s);
    co_await TextInjector::setAutomaticUpdateChecks(value);
}

}  // namespace update_checks
