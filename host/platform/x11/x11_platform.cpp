#include "host/platform/x11/x11_platform.h"

#include <QDebug>

namespace host::x11 {

namespace {
// Update checks arrive with the appcast checker; until then a check is logged
// and reports nothing, rather than claiming the app is up to date.
class NoUpdater : public Updater {
public:
    void setDelegate(Delegate) override {}
    void checkForUpdates() override {
        qWarning().noquote() << "⚠️ Update check: no update feed configured in this build";
    }
};
}  // namespace

Platform::Platform(QByteArray displayName) : keyboard(displayName, &ledger), keys(displayName, &ledger) {}

HostPlatform Platform::platform() {
    HostPlatform platform;
    platform.keyboard = &keyboard;
    platform.keys = &keys;
    platform.clipboard = &clipboard;
    platform.trust = &trust;
    platform.loginItem = &loginItem;
    platform.statusItem = &statusItem;
    platform.systemEvents = &systemEvents;
    platform.makeUpdater = [] { return std::unique_ptr<Updater>(std::make_unique<NoUpdater>()); };
    return platform;
}

}  // namespace host::x11
