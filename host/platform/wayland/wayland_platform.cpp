#include "host/platform/wayland/wayland_platform.h"

#include <QDir>
#include <QFile>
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

// Whether a portal backend for this desktop declares GlobalShortcuts: what
// xdg-desktop-portal itself goes by, readable before there is a bus connection.
bool portalConfigOffersShortcuts() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(':', Qt::SkipEmptyParts);
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(':', Qt::SkipEmptyParts);
    if (dataDirs.isEmpty()) dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    for (const QString& dir : std::as_const(dataDirs)) {
        const QDir portals(dir + QStringLiteral("/xdg-desktop-portal/portals"));
        for (const QString& name : portals.entryList({QStringLiteral("*.portal")}, QDir::Files)) {
            // Not QSettings: its INI format reads ';', the list separator here, as a comment.
            QFile file(portals.filePath(name));
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
            QStringList interfaces;
            QStringList useIn;
            for (const QByteArray& raw : file.readAll().split('\n')) {
                const QString line = QString::fromUtf8(raw).trimmed();
                const QString value = line.section('=', 1);
                if (line.startsWith(QStringLiteral("Interfaces="))) interfaces = value.split(';');
                if (line.startsWith(QStringLiteral("UseIn="))) useIn = value.split(';');
            }
            if (!interfaces.contains(QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts"))) continue;
            for (const QString& desktop : desktops)
                if (useIn.contains(desktop, Qt::CaseInsensitive)) return true;
        }
    }
    return false;
}

Offer offerOf(const Connection& connection) {
    Offer offer;
    offer.connected = connection.isConnected();
    offer.swayIpc = swayAnswers();
    offer.shortcutPortal = !offer.swayIpc && portalConfigOffersShortcuts();
    offer.fakeInput = offer.connected && connection.fakeInput;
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
    if (!offer.swayIpc && !offer.shortcutPortal)
        missing << QStringLiteral(
            "no global hotkeys (bind \"quillon --toggle\" as a shortcut in the desktop's settings)");
    if (!offer.virtualKeyboard && !offer.fakeInput)
        missing << QStringLiteral("no typing: dictated text is left on the clipboard");
    if (!offer.dataControl)
        missing << QStringLiteral("no clipboard access: nothing can be pasted or restored");
    if (!offer.layerShell) missing << QStringLiteral("no overlays");
    // The portal's desktops (KDE) fire no modifier-only trigger.
    const QString portalNote =
        offer.shortcutPortal && !offer.swayIpc
            ? QStringLiteral(
                  "On KDE the hotkey needs a non-modifier key (e.g. Ctrl+Alt+D, not Ctrl+Alt alone).")
            : QString();
    if (missing.isEmpty()) return portalNote;
    const QString text =
        QStringLiteral("Wayland session, this compositor offers %1").arg(missing.join(QStringLiteral("; ")));
    return portalNote.isEmpty() ? text : text + QStringLiteral(". ") + portalNote;
}

Platform::Platform() : keys(&connection), clipboard(&connection), overlays(&connection) {
    _offer = offerOf(connection);
    if (_offer.swayIpc) {
        shortcuts = std::make_unique<SwayShortcutMonitor>(swaySocket());
        unbindOnTermination = std::make_unique<TerminationCleanup>([this] { shortcuts->stop(); });
    } else if (_offer.shortcutPortal) {
        // The configuration named a backend; the bus says whether it runs.
        _offer.shortcutPortal = PortalShortcutMonitor::isOffered();
        if (_offer.shortcutPortal) portalShortcuts = std::make_unique<PortalShortcutMonitor>();
    }
    if (!_offer.virtualKeyboard && _offer.fakeInput)
        fakeKeys = std::make_unique<FakeInputSender>(&connection, &clipboard);
}

HostPlatform Platform::platform() {
    HostPlatform platform;
    platform.shortcuts = shortcuts ? static_cast<ShortcutMonitor*>(shortcuts.get()) : portalShortcuts.get();
    platform.keys = fakeKeys ? static_cast<KeySender*>(fakeKeys.get()) : &keys;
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
    if (portalShortcuts)
        platform.runningLimitations = [monitor = portalShortcuts.get()] { return monitor->limitation(); };
    return platform;
}

}  // namespace host::wayland
