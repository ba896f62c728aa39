#include "host/platform/x11/x11_keymap.h"

// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XKBstr.h>
#include <X11/keysym.h>
// clang-format on

namespace host::x11 {

ModifierSet modifierForKeysym(unsigned long keysym) {
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R:
            return modifier::shift;
        case XK_Control_L:
        case XK_Control_R:
            return modifier::control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        // AltGr is the right Alt key on most non-US layouts: the key the user
        // pressed for "option" when they set the hotkey.
        case XK_ISO_Level3_Shift:
            return modifier::option;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R:
            return modifier::command;
        default:
            return 0;
    }
}

namespace {
struct Position {
    const char* keyName;
    int evdev;
    KeyCode code;
};

// The hotkey table's keys by position on an ANSI keyboard.
constexpr Position kPositions[] = {
    // letters
    {"AC01", 30, 0},
    {"AB05", 48, 11},
    {"AB03", 46, 8},
    {"AC03", 32, 2},
    {"AD03", 18, 14},
    {"AC04", 33, 3},
    {"AC05", 34, 5},
    {"AC06", 35, 4},
    {"AD08", 23, 34},
    {"AC07", 36, 38},
    {"AC08", 37, 40},
    {"AC09", 38, 37},
    {"AB07", 50, 46},
    {"AB06", 49, 45},
    {"AD09", 24, 31},
    {"AD10", 25, 35},
    {"AD01", 16, 12},
    {"AD04", 19, 15},
    {"AC02", 31, 1},
    {"AD05", 20, 17},
    {"AD07", 22, 32},
    {"AB04", 47, 9},
    {"AD02", 17, 13},
    {"AB02", 45, 7},
    {"AD06", 21, 16},
    {"AB01", 44, 6},
    // digits 1…9, 0
    {"AE01", 2, 18},
    {"AE02", 3, 19},
    {"AE03", 4, 20},
    {"AE04", 5, 21},
    {"AE05", 6, 23},
    {"AE06", 7, 22},
    {"AE07", 8, 26},
    {"AE08", 9, 28},
    {"AE09", 10, 25},
    {"AE10", 11, 29},
    // named keys
    {"SPCE", 57, 49},
    {"RTRN", 28, 36},
    {"TAB", 15, 48},
    {"ESC", 1, 53},
    {"BKSP", 14, 51},
    // function keys
    {"FK01", 59, 122},
    {"FK02", 60, 120},
    {"FK03", 61, 99},
    {"FK04", 62, 118},
    {"FK05", 63, 96},
    {"FK06", 64, 97},
    {"FK07", 65, 98},
    {"FK08", 66, 100},
    {"FK09", 67, 101},
    {"FK10", 68, 109},
    {"FK11", 87, 103},
    {"FK12", 88, 111},
    // arrows
    {"UP", 103, 126},
    {"DOWN", 108, 125},
    {"LEFT", 105, 123},
    {"RGHT", 106, 124},
    // punctuation
    {"AE11", 12, 27},
    {"AE12", 13, 24},
    {"AD11", 26, 33},
    {"AD12", 27, 30},
    {"BKSL", 43, 42},
    {"AC10", 39, 41},
    {"AC11", 40, 39},
    {"AB08", 51, 43},
    {"AB09", 52, 47},
    {"AB10", 53, 44},
    {"TLDE", 41, 50},
};
}  // namespace

std::optional<KeyCode> keyCodeForKeyName(const QByteArray& name) {
    static const QHash<QByteArray, KeyCode> table = [] {
        QHash<QByteArray, KeyCode> t;
        for (const Position& p : kPositions) t.insert(QByteArray(p.keyName), p.code);
        // ISO keyboards name the key left of Return AC12; it is the ANSI backslash.
        t.insert(QByteArrayLiteral("AC12"), 42);
        return t;
    }();
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return it.value();
}

std::optional<KeyCode> keyCodeForEvdevCode(int code) {
    for (const Position& p : kPositions) {
        if (p.evdev == code) return p.code;
    }
    return std::nullopt;
}

KeycodeTables loadKeycodeTables(_XDisplay* display) {
    KeycodeTables tables;
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);

    // Physical positions from the XKB key names; servers without them are evdev-based.
    XkbDescPtr xkb = XkbGetMap(display, 0, XkbUseCoreKbd);
    const bool named =
        xkb && XkbGetNames(display, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys;
    for (int kc = minKeycode; kc <= maxKeycode; ++kc) {
        // A modifier stays one in every group; the first group's base level says which.
        ModifierSet flag = 0;
        for (int group = 0; group < 4 && !flag; ++group) {
            const KeySym keysym = XkbKeycodeToKeysym(display, ::KeyCode(kc), group, 0);
            if (keysym == NoSymbol && group > 0) break;
            flag = modifierForKeysym(keysym);
        }
        if (flag) {
            tables.modifiers.insert(kc, flag);
            continue;
        }
        std::optional<KeyCode> code;
        if (named) {
            const char* name = xkb->names->keys[kc].name;
            code = keyCodeForKeyName(QByteArray(name, int(qstrnlen(name, XkbKeyNameLength))));
        } else {
            code = keyCodeForEvdevCode(kc - 8);
        }
        if (code) tables.keys.insert(kc, *code);
    }
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    return tables;
}

bool changeKeySymbols(Display* display, const QSet<int>& keycodes,
                      const QHash<int, SpareKeySymbols>& symbols) {
    if (!display || keycodes.isEmpty()) return false;
    // With the keys' actions: a key changing width has its actions resized too.
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    XkbChangesRec changes{};
    int first = 0;
    int last = 0;
    for (int keycode : keycodes) {
        first = first ? std::min(first, keycode) : keycode;
        last = std::max(last, keycode);
        const auto found = symbols.constFind(keycode);
        if (found == symbols.cend()) {
            int none = XkbOneLevelIndex;
            XkbChangeTypesOfKey(xkb, keycode, 0, XkbGroup1Mask, &none, &changes.map);
            continue;
        }
        const SpareKeySymbols key = *found;
        int type = key.alphabetic              ? XkbAlphabeticIndex
                   : key.levels[1] != NoSymbol ? XkbTwoLevelIndex
                                               : XkbOneLevelIndex;
        if (XkbChangeTypesOfKey(xkb, keycode, 1, XkbGroup1Mask, &type, &changes.map) != Success) continue;
        KeySym* syms = XkbKeySymsPtr(xkb, keycode);
        for (int level = 0; level < XkbKeyGroupWidth(xkb, keycode, 0) && level < 2; ++level)
            syms[level] = key.levels[size_t(level)];
    }
    // Set by hand: taking a key's symbols away records no change.
    changes.map.changed |= XkbKeySymsMask;
    changes.map.first_key_sym = ::KeyCode(first);
    changes.map.num_key_syms = ::KeyCode(last - first + 1);
    const bool sent = XkbChangeMap(display, xkb, &changes.map);
    XkbFreeKeyboard(xkb, 0, True);
    XFlush(display);
    return sent;
}

}  // namespace host::x11
