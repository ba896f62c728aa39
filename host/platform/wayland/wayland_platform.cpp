#include "host/platform/wayland/wayland_platform.h"

#include <QLocalSocket>
#include <QStringList>
#include <QtGlobal>

namespace host::wayland {

namespace {

QString swaySocket() {
    return qEnvironmentVariable("SWAYSOCK");
}

bool swayAnswers() {
    const QString path = swaySocket();
    if (path.isEmpty()) return false;
    QLocalSocket socket;
    socket.connectToServer(path);
    return socket.waitForConnected(1000);
}

Offer offerOf(const Connection& connection) {
    Offer offer;
    offer.connected = connection.isConnected();
    offer.swayIpc = swayAnswers();
    // Both work on a seat; a compositor without input devices may have none.
    offer.virtualKeyboard = offer.connected && connection.seat && connection.virtualKeyboards;
    offer.dataControl = offer.connected && connection.seat && connection.dataControl;
    offer.layerShell = offer.connected && connection.layerShell && connection.compositor && connection.shm;
    return offer;
}

}  // namespace

Offer probeSession() {
    const Connection connection;
    return offerOf(connection);
}

QString limitationsFor(const Offer& offer) {
    if (!offer.connected)
        return QStringLiteral(
            "Wayland session the host cannot reach: hotkeys, typing and overlays are not available");
    QStringList missing;
    if (!offer.swayIpc)
        missing << QStringLiteral(
            "no global hotkeys (bind \"quillon --toggle\" as a shortcut in the desktop's settings)");
    if (!offer.virtualKeyboard)
        missing << QStringLiteral("no typing: dictated text is left on the clipboard");
    if (!offer.dataControl)
        missing << QStringLiteral("no clipboard access: nothing can be pasted or restored");
    if (!offer.layerShell) missing << QStringLiteral("no overlays");
    if (missing.isEmpty()) return {};
    return QStringLiteral("Wayland session, this compositor offers %1")
        .arg(missing.join(QStringLiteral("; ")));
}

Platform::Platform() : keys(&connection), clipboard(&connection), overlays(&connection) {
    _offer = offerOf(connection);
    if (_offer.swayIpc) {
        shortcuts = std::make_unique<SwayShortcutMonitor>(swaySocket());
        unbindOnTermination = std::make_unique<TerminationCleanup>([this] { shortcuts->stop(); });
    }
}

HostPlatform Platform::platform() {
    HostPlatform platform;
    platform.shortcuts = shortcuts.get();
    platform.keys = &keys;
    platform.clipboard = &clipboard;
    platform.trust = &trust;
    platform.loginItem = &loginItem;
    platform.statusItem = &statusItem;
    platform.systemEvents = &systemEvents;
    // Clients are not told where the focus is: overlays go to the primary screen,
    // and pastes and Returns are not held back for a window.
    if (_offer.layerShell) {
        platform.presentOverlay = [this](QWidget* view, QRect geometry) { overlays.present(view, geometry); };
    } else {
        // An ordinary window would take the focus from the text's window: none at all.
        platform.presentOverlay = [](QWidget*, QRect) {};
    }
    platform.sessionLimitations = limitationsFor(_offer);
    return platform;
}

}  // namespace host::wayland
