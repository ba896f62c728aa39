#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <array>
#include <optional>

#include "host/platform/host_platform.h"

struct _XDisplay;

namespace host::x11 {

// The modifier a keysym stands for on X11 (control→Control, option→Alt/Meta/AltGr,
// command→Super/Hyper, shift→Shift), or 0.
ModifierSet modifierForKeysym(unsigned long keysym);
// The portable key code of the key at a physical position, by its XKB key name
// ("AC01" is the key right of Caps Lock, "a" on a US keyboard), or none.
std::optional<KeyCode> keyCodeForKeyName(const QByteArray& name);
// The same for a Linux evdev key code (X keycode − 8 on evdev-based servers).
std::optional<KeyCode> keyCodeForEvdevCode(int code);

// Per X keycode: the modifier it is, or its portable key code. Keys are named by
// where they sit on the keyboard, never by what the active layout prints on them,
// so a hotkey stays on the same key whatever layout or group is active.
struct KeycodeTables {
    QHash<int, ModifierSet> modifiers;
    QHash<int, KeyCode> keys;
};
KeycodeTables loadKeycodeTables(_XDisplay* display);

// What a spare key carries: a letter's two cases on an alphabetic key (Shift and
// Caps Lock turn it as any letter key), else up to two symbols, Shift picking the
// second (none there: the first with Shift too).
struct SpareKeySymbols {
    std::array<unsigned long, 2> levels{};
    bool alphabetic = false;
};
// Gives each of `keycodes` its symbols (none when absent from `symbols`) in one
// keymap change: one XKB request over the keycodes from the first to the last,
// the keys in between sent back exactly as they are.
bool changeKeySymbols(_XDisplay* display, const QSet<int>& keycodes,
                      const QHash<int, SpareKeySymbols>& symbols);

}  // namespace host::x11
