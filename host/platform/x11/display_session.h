#pragma once

#include <QString>

namespace host::x11 {

// The desktop session the X11 backend runs in. Under Wayland it works through
// XWayland only, with limits the user should hear about.
struct DisplaySession {
    bool wayland = false;
    // Empty on a plain X11 session.
    QString limitations;
};

// From the session's variables ($XDG_SESSION_TYPE, $WAYLAND_DISPLAY, $DISPLAY).
DisplaySession detectDisplaySession(const QString& sessionType, const QString& waylandDisplay,
                                    const QString& x11Display);
DisplaySession detectDisplaySession();

// Before the application object exists: under Wayland, Qt is made to use its X11
// platform (XWayland), unless the user chose a platform with QT_QPA_PLATFORM.
void preferX11Platform(const DisplaySession& session);

}  // namespace host::x11
