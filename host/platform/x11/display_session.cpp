/*
 * Classifies the session as Wayland or X11 from three environment values and, under Wayland, picks
 * a message describing the limits of working through XWayland; the no-argument overload reads
 * those values from the environment. preferX11Platform then uses the result to set QT_QPA_PLATFORM
 * to xcb, so it must run before the Qt application object exists.
 */
#include "host/platform/x11/display_session.h"

#include <QtGlobal>

namespace host::x11 {

DisplaySession detectDisplaySession(const QString& sessionType, const QString& waylandDisplay,
                                    const QString& x11Display) {
    DisplaySession session;
    // Either sign is enough: XDG_SESSION_TYPE equal to wayland in any letter case, or any
    // non-empty WAYLAND_DISPLAY.
    session.wayland =
        sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0 || !waylandDisplay.isEmpty();
    if (!session.wayland) return session;
    // An empty DISPLAY leaves no X server to connect to, so none of the X11 features can work.
    if (x11Display.isEmpty()) {
        session.limitations = QStringLiteral(
            "Wayland session without XWayland: hotkeys, typing and overlays are not available");
    } else {
        session.limitations = QStringLiteral(
            "Wayland session, running through XWayland: hotkeys are seen only while an X11 "
            "application has the focus, dictated text reaches only X11 applications, and the "
            "overlays may show as ordinary windows");
    }
    return session;
}

DisplaySession detectDisplaySession() {
    return detectDisplaySession(qEnvironmentVariable("XDG_SESSION_TYPE"),
                                qEnvironmentVariable("WAYLAND_DISPLAY"), qEnvironmentVariable("DISPLAY"));
}

void preferX11Platform(const DisplaySession& session) {
    if (session.wayland && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
}

}  // namespace host::x11
