/*
 * Sends synthetic key presses through XTest on the keyboard's own X display connection, and
 * records each keycode it presses in _held. When the keyboard is destroyed, releaseAll lifts any
 * key still held, so a test that stops early leaves no key stuck down.
 */
#include "tests/model/user_keyboard.h"

// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace model {

UserKeyboard::UserKeyboard() : _display(XOpenDisplay(nullptr)) {}

UserKeyboard::~UserKeyboard() {
    if (!_display) return;
    releaseAll();
    XCloseDisplay(_display);
}

QList<unsigned> UserKeyboard::keys(Chord chord) const {
    const auto code = [this](KeySym sym) { return unsigned(XKeysymToKeycode(_display, sym)); };
    if (chord == Chord::main) return {code(XK_Control_L), code(XK_Alt_L)};
    return {code(XK_Control_L), code(XK_Shift_L), code(XK_g)};
}

void UserKeyboard::send(unsigned keycode, bool down) {
    XTestFakeKeyEvent(_display, keycode, down ? True : False, CurrentTime);
    if (down) {
        _held.append(keycode);
    } else {
        _held.removeAll(keycode);
    }
}

void UserKeyboard::press(Chord chord) {
    for (unsigned key : keys(chord)) send(key, true);
    XFlush(_display);
}

void UserKeyboard::release(Chord chord) {
    const QList<unsigned> chordKeys = keys(chord);
    // Keys go up in the reverse of the order they were pressed, so the last key pressed is the
    // first one released.
    for (auto it = chordKeys.rbegin(); it != chordKeys.rend(); ++it) send(*it, false);
    XFlush(_display);
}

void UserKeyboard::releaseAll() {
    // Iterates over a copy because send removes each released keycode from _held during the loop.
    const QList<unsigned> held = _held;
    for (unsigned key : held) send(key, false);
    XFlush(_display);
}

}  // namespace model
