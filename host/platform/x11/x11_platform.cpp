#include "host/platform/x11/x11_platform.h"

#include "host/platform/x11/x11_focus.h"

namespace host::x11 {

Platform::Platform(QByteArray displayName, DisplaySession session)
    : keyboard(displayName, &ledger),
      keys(displayName, &ledger),
      clipboard(displayName),
      session(std::move(session)),
      _displayName(displayName) {}

_XDisplay* Platform::focusQuery() {
    if (_focusQuery && (_focusQuery->isLost() || _focusQuery->peerClosed())) _focusQuery.reset();
    if (!_focusQuery) _focusQuery = std::make_unique<Connection>(_displayName);
    return _focusQuery->display();
}

HostPlatform Platform::platform() {
    HostPlatform platform;
    platform.keyboard = &keyboard;
    platform.keys = &keys;
    platform.clipboard = &clipboard;
    platform.trust = &trust;
    platform.loginItem = &loginItem;
    platform.statusItem = &statusItem;
    platform.systemEvents = &systemEvents;
    platform.focusedWindowCenter = [this]() -> std::optional<QPoint> {
        _XDisplay* display = focusQuery();
        if (!display) return std::nullopt;
        return focusedWindowCenter(display);
    };
    platform.focusedWindow = [this]() -> QString {
        _XDisplay* display = focusQuery();
        const unsigned long window = display ? focusedTopLevel(display) : 0;
        return window ? QString::number(window) : QString();
    };
    platform.focusedApplication = [this]() -> FocusedApplication {
        _XDisplay* display = focusQuery();
        if (!display) return {};
        FocusedApplication application;
        for (const QByteArray& name : focusedWindowClass(display))
            application.windowClass << QString::fromLocal8Bit(name);
        application.title = focusedWindowTitle(display);
        return application;
    };
    // With a window manager, only this keeps clicks passing through the overlays.
    platform.overlayWindowFlags = Qt::X11BypassWindowManagerHint;
    platform.sessionLimitations = session.limitations;
    return platform;
}

}  // namespace host::x11
