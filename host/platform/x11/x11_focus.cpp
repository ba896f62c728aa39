/*
 * Answers questions about the window holding the keyboard focus by asking the X server directly:
 * its WM_CLASS, its title, its top-level ancestor and that window's centre, plus a name check for
 * terminal emulators. Each query starts from XGetInputFocus and climbs parents with XQueryTree
 * until a window answers or a child of the root is reached, at most kMaxDepth steps. The caller's
 * display is used as it is.
 */
#include "host/platform/x11/x11_focus.h"

#include <QSet>

// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace host::x11 {

namespace {
// Caps the climb, so a deep tree cannot keep a loop going.
constexpr int kMaxDepth = 16;

Window focusedWindow(Display* display) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // PointerRoot (1) and None (0) are no window.
    return focus > PointerRoot ? focus : 0;
}

Window parentOf(Display* display, Window window) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A failed query, such as for a window that has just closed, yields 0 and ends the caller's
    // walk.
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    // A child of the root counts as having no parent, so every walk stops at the top-level window.
    return parent == root ? 0 : parent;
}
}  // namespace

QByteArrayList focusedWindowClass(_XDisplay* display) {
    Window window = focusedWindow(display);
    // The first window that has a class hint wins; a missing instance or class name comes back as
    // an empty entry.
    for (int depth = 0; window && depth < kMaxDepth; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            QByteArrayList names{QByteArray(hint.res_name ? hint.res_name : ""),
                                 QByteArray(hint.res_class ? hint.res_class : "")};
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            return names;
        }
        window = parentOf(display, window);
    }
    return {};
}

namespace {
QString titleOf(Display* display, Window window) {
    // The UTF-8 title first; WM_NAME may be Latin-1 or compound text.
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units: 4096 of them allow 16384 bytes, and a longer title is
    // cut there.
    if (XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // A property of another type or format is treated as no title, which falls through to
        // WM_NAME.
        QString title = type == utf8 && format == 8
                            ? QString::fromUtf8(reinterpret_cast<const char*>(data), int(count))
                            : QString();
        XFree(data);
        // An empty UTF-8 title also falls through to WM_NAME.
        if (!title.isEmpty()) return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        QString title = QString::fromLocal8Bit(name);
        XFree(name);
        return title;
    }
    return {};
}
}  // namespace

QString focusedWindowTitle(_XDisplay* display) {
    Window window = focusedWindow(display);
    for (int depth = 0; window && depth < kMaxDepth; ++depth) {
        QString title = titleOf(display, window);
        if (!title.isEmpty()) return title;
        window = parentOf(display, window);
    }
    return {};
}

bool isTerminal(const QByteArrayList& windowClass) {
    // Entries are lowercase because each name is lowercased before the lookup.
    static const QSet<QByteArray> terminals = {
        "xterm",
        "uxterm",
        "lxterm",
        "urxvt",
        "rxvt",
        "gnome-terminal",
        "gnome-terminal-server",
        "konsole",
        "xfce4-terminal",
        "terminator",
        "tilix",
        "alacritty",
        "kitty",
        "st",
        "st-256color",
        "lxterminal",
        "mate-terminal",
        "qterminal",
        "terminology",
        "wezterm",
        "org.wezfurlong.wezterm",
        "sakura",
        "guake",
        "tilda",
        "yakuake",
        "termite",
        "eterm",
        "cool-retro-term",
        "deepin-terminal",
        "io.elementary.terminal",
        "foot",
        "kgx",
        "org.gnome.console",
        "blackbox",
        "contour",
        "ghostty",
        "com.mitchellh.ghostty",
        "rio",
    };
    for (const QByteArray& name : windowClass) {
        // Either name may match: for the pair "xterm" and "XTerm", the instance name already
        // matches.
        if (terminals.contains(name.toLower())) return true;
    }
    return false;
}

unsigned long focusedTopLevel(_XDisplay* display) {
    Window window = focusedWindow(display);
    // A focused child stands for its top-level window: focus moving between the
    // fields of one window is no move to another application.
    for (int depth = 0; window && depth < kMaxDepth; ++depth) {
        Window parent = parentOf(display, window);
        // A window that vanishes mid-walk also yields 0, leaving the last window reached as the
        // answer.
        if (!parent) break;
        window = parent;
    }
    // The focused window itself when it is already top-level, and 0 when nothing has the focus.
    return window;
}

std::optional<QPoint> focusedWindowCenter(_XDisplay* display) {
    // The top-level ancestor: a focused child can be tiny or off to a side.
    Window window = focusedTopLevel(display);
    if (!window) return std::nullopt;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    // The attributes' x and y are relative to the parent, so the origin is translated to root
    // coordinates: an origin at (100, 50) with size 800×600 gives the centre (500, 350).
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
    return QPoint(x + attributes.width / 2, y + attributes.height / 2);
}

}  // namespace host::x11
