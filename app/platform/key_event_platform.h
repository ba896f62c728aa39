#pragma once

#include <QtGlobal>
#include <optional>

// Facts about how the UI toolkit and the host see keys on this platform.
namespace platform {

// Qt on macOS reports the Command key as Key_Control and the Control key as
// Key_Meta (unless AA_MacDontSwapCtrlAndMeta is set); elsewhere the keys are
// reported as labelled.
bool qtSwapsControlAndMeta();

// Whether the host's keyboard monitor can see the Fn key. X11 never reports
// it, so a hotkey that needs "fn" would never fire there.
bool hotkeySupportsFn();

// Whether a hotkey of modifiers only cannot fire in this session: KDE on
// Wayland binds hotkeys through its shortcut portal, which needs an ordinary key.
bool hotkeyNeedsOrdinaryKey();

// Whether hotkeys are shown with the key symbols (⌃⌥⌘⇧) rather than the
// names printed on PC keyboards (Ctrl, Alt, Super, Shift).
bool hotkeysShownAsSymbols();

// The Qt key of the physical key behind a key event, as printed on the key
// without Shift: Shift+1 arrives as Key_Exclam but is the "1" key. None when
// the platform cannot tell (then the event's own key stands).
std::optional<int> unshiftedQtKey(quint32 nativeScanCode);

}  // namespace platform
