#include "host/platform/x11/x11_platform.h"

namespace host::x11 {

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
    return platform;
}

}  // namespace host::x11
