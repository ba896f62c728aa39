#pragma once

#include <QHash>
#include <optional>

#include "host/platform/host_platform.h"

struct _XDisplay;

namespace host::x11 {

// The modifier a keysym stands for on X11 (control→Control, option→Alt/Meta,
// command→Super/Hyper, shift→Shift), or 0.
ModifierSet modifierForKeysym(unsigned long keysym);
// The portable key code of a keysym from the hotkey key table, or none.
std::optional<KeyCode> keyCodeForKeysym(unsigned long keysym);

// Per X keycode: the modifier it is, or its portable key code.
struct KeycodeTables {
    QHash<int, ModifierSet> modifiers;
    QHash<int, KeyCode> keys;
};
KeycodeTables loadKeycodeTables(_XDisplay* display);

}  // namespace host::x11
