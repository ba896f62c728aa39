#pragma once

#include <QString>
#include <memory>

#include "host/platform/host_platform.h"
#include "host/platform/wayland/data_control_clipboard.h"
#include "host/platform/wayland/fake_input_sender.h"
#include "host/platform/wayland/layer_overlays.h"
#include "host/platform/wayland/portal_shortcut_monitor.h"
#include "host/platform/wayland/sway_shortcut_monitor.h"
#include "host/platform/wayland/termination_cleanup.h"
#include "host/platform/wayland/virtual_keyboard_sender.h"
#include "host/platform/wayland/wayland_connection.h"
#include "host/platform/x11/desktop_services.h"
#include "host/platform/x11/tray_status_item.h"

namespace host::wayland {

// What the compositor of this session offers the native backend.
struct Offer {
    bool connected = false;
    bool swayIpc = false;
    // The GlobalShortcuts portal (KDE), used where there is no sway IPC.
    bool shortcutPortal = false;
    bool virtualKeyboard = false;
    // KWin's fake input, used where there is no virtual keyboard.
    bool fakeInput = false;
    bool dataControl = false;
    bool layerShell = false;
    // Hotkeys, typing and the clipboard all work natively.
    bool usable() const {
        return connected && (swayIpc || shortcutPortal) && (virtualKeyboard || fakeInput) && dataControl;
    }
};

// Looks at the session before the application object exists (the portal only
// by the desktop's portal configuration: no D-Bus yet).
Offer probeSession();
// What does not work with this offer ("" when everything does).
QString limitationsFor(const Offer& offer);

// Every backend of the native Wayland host, owned together. Pieces the
// compositor lacks stay unavailable and are named in sessionLimitations.
class Platform {
public:
    Platform();
    HostPlatform platform();
    const Offer& offer() const { return _offer; }

    Connection connection;
    std::unique_ptr<SwayShortcutMonitor> shortcuts;
    std::unique_ptr<PortalShortcutMonitor> portalShortcuts;
    // Takes the hotkeys out of sway when the process is told to end.
    std::unique_ptr<TerminationCleanup> unbindOnTermination;
    VirtualKeyboardSender keys;
    DataControlClipboard clipboard;
    std::unique_ptr<FakeInputSender> fakeKeys;
    LayerOverlays overlays;
    x11::AlwaysTrusted trust;
    x11::XdgAutostartLoginItem loginItem;
    x11::TrayStatusItem statusItem;
    x11::LogindSystemEvents systemEvents;

private:
    Offer _offer;
};

}  // namespace host::wayland
