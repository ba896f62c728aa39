#include "app/platform/key_event_platform.h"

#include <QByteArray>
#include <QGuiApplication>

// Xlib's macros (None, Bool, Status) must come after Qt's headers.
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
// clang-format on

namespace platform {

namespace {

// A connection of our own for keymap look-ups; only opened under X11.
Display* keymapDisplay() {
    static Display* display = []() -> Display* {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
        return XOpenDisplay(nullptr);
    }();
    return display;
}

}  // namespace

bool qtSwapsControlAndMeta() {
    return false;
}

bool hotkeySupportsFn() {
    return false;
}

bool hotkeyNeedsOrdinaryKey() {
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland") &&
           qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(':').contains(QStringLiteral("KDE"));
}

bool hotkeysShownAsSymbols() {
    return false;
}

std::optional<int> unshiftedQtKey(quint32 nativeScanCode) {
    if (nativeScanCode < 8 || nativeScanCode > 255) return std::nullopt;
    Display* display = keymapDisplay();
    if (!display) return std::nullopt;
    // Group 0, level 0: the symbol the key has without Shift, the same the
    // host's monitor matches hotkeys against.
    const KeySym keysym = XkbKeycodeToKeysym(display, KeyCode(nativeScanCode), 0, 0);
    // Printable Latin-1 keysyms equal their character; Qt keys use upper-case letters.
    if (keysym >= 0x20 && keysym <= 0x7e) return int(QChar(char16_t(keysym)).toUpper().unicode());
    return std::nullopt;
}

}  // namespace platform
