#pragma once

#include <QString>

#include "host/platform/gnome/layout_keymap.h"
#include "host/platform/gnome/remote_desktop_clipboard.h"
#include "host/platform/gnome/remote_desktop_sender.h"
#include "host/platform/gnome/remote_desktop_session.h"
#include "host/platform/gnome/shell_extension_shortcuts.h"
#include "host/platform/host_platform.h"
#include "host/platform/wayland/wayland_connection.h"
#include "host/platform/x11/desktop_services.h"
#include "host/platform/x11/tray_status_item.h"

namespace host::gnome {

// Whether this is a GNOME Wayland session (looked at before the application object exists).
bool isGnomeWaylandSession();
// What does not work, with or without the extension ("" when everything does).
QString limitationsFor(bool remoteDesktop, bool extension);

// The GNOME Wayland host: mutter has none of the wlroots protocols, so typing and
// the clipboard go through its remote-desktop API, hotkeys through our shell
// extension. Overlays: none (an ordinary window would take the focus).
class Platform {
public:
    Platform();
    HostPlatform platform();

    wayland::Connection connection;
    RemoteDesktopSession session;
    LayoutKeymap layout;
    RemoteDesktopSender keys;
    RemoteDesktopClipboard clipboard;
    ShellExtensionShortcuts shortcuts;
    x11::AlwaysTrusted trust;
    x11::XdgAutostartLoginItem loginItem;
    x11::TrayStatusItem statusItem;
    x11::LogindSystemEvents systemEvents;
};

}  // namespace host::gnome
