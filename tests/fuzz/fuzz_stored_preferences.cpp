// Values in the secure store as a damaged keyring or an older version may have
// left them, read at start: the dictation preferences and hotkeys, the mode
// catalogue cache and the active mode, and the signed-in session.
#include <QCoreApplication>
#include <memory>

#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/connectivity_service.h"
#include "app/services/network/dns_resolver.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/message_capture.h"
#include "tests/support/scripted_host.h"

namespace {

// The keys read at start, in the order the input's NUL-separated values fill them.
const QStringList storedKeys = {
    QStringLiteral("hotkey_modifiers"),
    QStringLiteral("hotkey_key"),
    QStringLiteral("overlay_font_size"),
    QStringLiteral("language_hints"),
    QStringLiteral("context_terms"),
    QStringLiteral("desktop_preferences_updated_at"),
    QStringLiteral("post_process_mode_hotkey_overrides_v1"),
    QStringLiteral("post_process_modes_cache_v1"),
    QStringLiteral("post_process_active_mode_id"),
    QStringLiteral("auth_credentials"),
    QStringLiteral("hotkey_hold_mode"),
    QStringLiteral("hide_fillers"),
    QStringLiteral("user_sub"),
    QStringLiteral("access_token"),
};

}  // namespace

QUILLON_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> values = fuzzing::bytes(data, size).split('\0');
    MemorySecureStore store;
    for (qsizetype i = 0; i < values.size() && i < storedKeys.size(); ++i)
        store.setValue(storedKeys.at(i), QString::fromUtf8(values.at(i)));

    // Nothing here may reach the network: closed ports everywhere.
    AuthServiceSetup authSetup;
    authSetup.store = &store;
    authSetup.backendBaseUrl = QStringLiteral("http://127.0.0.1:9");
    AuthService auth(std::move(authSetup));
    const auto restored = testing::run(auth.checkExistingSession());
    fuzzing::require(restored.value.has_value(), "a session restore never throws");

    testsupport::ScriptedHost host;
    BillingServiceSetup billingSetup;
    billingSetup.baseUrl = QStringLiteral("http://127.0.0.1:9");
    BillingService billing(std::move(billingSetup));
    ConnectivityService connectivity;
    DnsResolver dns;
    PostProcessModesSetup modesSetup;
    modesSetup.storage = &store;
    modesSetup.backendBaseUrl = QStringLiteral("http://127.0.0.1:9");
    PostProcessModesService modes(modesSetup);
    DesktopPreferencesSyncService sync(QStringLiteral("http://127.0.0.1:9"));

    DictationServiceSetup setup = testsupport::controllerSetup(store, auth, modes, sync);
    setup.billing = &billing;
    setup.connectivity = &connectivity;
    setup.dnsResolver = &dns;
    auto service = std::make_unique<DictationService>(std::move(setup));
    const auto initialized = testing::run(service->initialize());
    fuzzing::require(initialized.value.has_value(), "initialize never throws");
    testing::run(service->dispose());
    service.reset();
    // Let the detached catalogue refresh and the host's last answers settle.
    QCoreApplication::processEvents();
    return 0;
}
