#include "host/platform/x11/x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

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

std::optional<KeyCode> keyCodeForKeysym(unsigned long keysym) {
    static const QHash<unsigned long, KeyCode> table = [] {
        QHash<unsigned long, KeyCode> t;
        const KeyCode letters[26] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                     45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
        for (int i = 0; i < 26; ++i) t.insert(XK_a + i, letters[i]);
        const KeyCode digits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
        for (int i = 0; i < 10; ++i) t.insert(XK_0 + i, digits[i]);
        const KeyCode functionKeys[12] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
        for (int i = 0; i < 12; ++i) t.insert(XK_F1 + i, functionKeys[i]);
        t.insert(XK_space, 49);
        t.insert(XK_Return, 36);
        t.insert(XK_Tab, 48);
        t.insert(XK_Escape, 53);
        t.insert(XK_BackSpace, 51);
        t.insert(XK_Up, 126);
        t.insert(XK_Down, 125);
        t.insert(XK_Left, 123);
        t.insert(XK_Right, 124);
        t.insert(XK_minus, 27);
        t.insert(XK_equal, 24);
        t.insert(XK_bracketleft, 33);
        t.insert(XK_bracketright, 30);
        t.insert(XK_backslash, 42);
        t.insert(XK_semicolon, 41);
        t.insert(XK_apostrophe, 39);
        t.insert(XK_comma, 43);
        t.insert(XK_period, 47);
        t.insert(XK_slash, 44);
        t.insert(XK_grave, 50);
        return t;
    }();
    auto it = table.find(keysym);
    if (it == table.end()) return std::nullopt;
    return it.value();
}

KeycodeTables loadKeycodeTables(_XDisplay* display) {
    KeycodeTables tables;
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    for (int kc = minKeycode; kc <= maxKeycode; ++kc) {
        // The unshifted symbol names the key, whatever modifiers are held.
        KeySym keysym = XkbKeycodeToKeysym(display, ::KeyCode(kc), 0, 0);
        if (keysym == NoSymbol) continue;
        if (ModifierSet flag = modifierForKeysym(keysym)) {
            tables.modifiers.insert(kc, flag);
        } else if (auto code = keyCodeForKeysym(keysym)) {
            tables.keys.insert(kc, *code);
        }
    }
    return tables;
}

}  // namespace host::x11
