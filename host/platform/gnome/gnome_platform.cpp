/*
 * Detects a GNOME Wayland session from the environment, describes what such a session cannot do,
 * and bundles the GNOME backends into one HostPlatform table. platform() hands out pointers to
 * this Platform's own members, so the table is only usable while the Platform lives. The
 * limitation text is computed once, at that call, from whether mutter's remote-desktop service is
 * registered and whether the shell extension is present.
 */
#include "host/platform/gnome/gnome_platform.h"

#include <QStringList>
#include <QtGlobal>

#include "host/platform/gnome/shell_extension_installer.h"

namespace host::gnome {

bool isGnomeWaylandSession() {
    // Both checks are needed: WAYLAND_DISPLAY alone fits any Wayland compositor, and
    // XDG_CURRENT_DESKTOP may list several names split by colons, e.g. "ubuntu:GNOME", which
    // matches here case-insensitively.
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return false;
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    return desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive);
}

QString limitationsFor(bool remoteDesktop, bool extension) {
    QStringList missing;
    if (!extension)
        missing << QStringLiteral(
            "no global hotkeys without the Quillon GNOME Shell extension (enable it in setup, or bind "
            "\"quillon --toggle\" as a shortcut in GNOME's keyboard settings)");
    else
        missing << QStringLiteral(
            "no hotkey of modifier keys alone (choose one with an ordinary key, e.g. Ctrl+Alt+K)");
    if (!remoteDesktop)
        missing << QStringLiteral(
            "no typing and no clipboard: mutter's remote-desktop service is not running");
    // This line is appended in every case, so the returned text always names at least one
    // limitation.
    missing << QStringLiteral(
        "no recording overlay or preview (GNOME lets no window show without taking the focus)");
    return QStringLiteral("GNOME Wayland session: %1").arg(missing.join(QStringLiteral("; ")));
}

// Members are built in declaration order (connection, session, layout, keys, clipboard), so each
// pointer passed here refers to an already constructed object; reordering the fields in the header
// would break that.
Platform::Platform() : layout(&connection), keys(&session, &layout, &connection), clipboard(&session) {}

HostPlatform Platform::platform() {
    HostPlatform platform;
    platform.shortcuts = &shortcuts;
    platform.keys = &keys;
    platform.clipboard = &clipboard;
    platform.trust = &trust;
    platform.loginItem = &loginItem;
    platform.statusItem = &statusItem;
    platform.systemEvents = &systemEvents;
    // An ordinary window would take the focus from the text's window: none at all.
    platform.presentOverlay = [](QWidget*, QRect) {};
    platform.sessionLimitations = limitationsFor(session.serviceAvailable(), shortcuts.extensionPresent());
    // The extension is checked on each call rather than once, so an extension enabled later is
    // seen; the lambda captures this, so it must not outlive the Platform.
    platform.desktopExtensionNeeded = [this] { return !shortcuts.extensionPresent(); };
    platform.enableDesktopExtension = [] { return installShellExtension().message; };
    return platform;
}

}  // namespace host::gnome
