#pragma once

// Facts about how the UI toolkit and the host see keys on this platform.
namespace platform {

// Qt on macOS reports the Command key as Key_Control and the Control key as
// Key_Meta (unless AA_MacDontSwapCtrlAndMeta is set); elsewhere the keys are
// reported as labelled.
bool qtSwapsControlAndMeta();

// Whether the host's keyboard monitor can see the Fn key. X11 never reports
// it, so a hotkey that needs "fn" would never fire there.
bool hotkeySupportsFn();

}  // namespace platform
