#include "host/platform/x11/x11_platform.h"

#include <QDebug>

#include "host/platform/x11/x11_focus.h"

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

Platform::Platform(QByteArray displayName, DisplaySession session)
    : keyboard(displayName, &ledger),
      keys(displayName, &ledger),
      session(std::move(session)),
      _displayName(displayName) {}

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
    platform.focusedWindowCenter = [this]() -> std::optional<QPoint> {
        if (_focusQuery && (_focusQuery->isLost() || _focusQuery->peerClosed())) _focusQuery.reset();
        if (!_focusQuery) _focusQuery = std::make_unique<Connection>(_displayName);
        _XDisplay* display = _focusQuery->display();
        if (!display) return std::nullopt;
        return focusedWindowCenter(display);
    };
    // With a window manager, only this keeps clicks passing through the overlays.
    platform.overlayWindowFlags = Qt::X11BypassWindowManagerHint;
    platform.sessionLimitations = session.limitations;
    return platform;
}

}  // namespace host::x11
