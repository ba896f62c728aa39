#pragma once

// Facts about how the UI toolkit reports keys on this platform.
namespace platform {

// Qt on macOS reports the Command key as Key_Control and the Control key as
// Key_Meta (unless AA_MacDontSwapCtrlAndMeta is set); elsewhere the keys are
// reported as labelled.
bool qtSwapsControlAndMeta();

}  // namespace platform
