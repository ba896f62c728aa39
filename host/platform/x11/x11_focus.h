#pragma once

#include <QByteArrayList>
#include <QPoint>
#include <QString>
#include <optional>

struct _XDisplay;

namespace host::x11 {

// WM_CLASS (instance and class name) of the window with the keyboard focus, or of
// its nearest ancestor that has one; empty when nothing has the focus.
QByteArrayList focusedWindowClass(_XDisplay* display);
// The title (_NET_WM_NAME, else WM_NAME) of the focused window or of its nearest
// ancestor that has one; empty when there is none.
QString focusedWindowTitle(_XDisplay* display);
// Whether a WM_CLASS belongs to a terminal emulator, where Ctrl+V is not paste.
bool isTerminal(const QByteArrayList& windowClass);
// The top-level window (a child of the root) that holds the keyboard focus, or 0.
unsigned long focusedTopLevel(_XDisplay* display);
// The centre of the focused top-level window in root coordinates, if any.
std::optional<QPoint> focusedWindowCenter(_XDisplay* display);

}  // namespace host::x11
