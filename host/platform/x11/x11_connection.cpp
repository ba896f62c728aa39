#include "host/platform/x11/x11_connection.h"

#include <sys/socket.h>

#include <QDebug>
#include <QMutex>
#include <QSet>

// Xlib defines Bool, Status and None: it comes after every Qt header.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

namespace host::x11 {

namespace {
void onIoErrorExit(Display*, void* userData) {
    static_cast<Connection*>(userData)->markLost();
}

// The process-wide I/O error handler runs before the per-connection one, and the
// toolkit's ends the process. Ours lets our own connections through quietly and
// hands every other display to the handler that was there before. Connections
// live on several threads, so the set is locked.
QMutex displaysMutex;
QSet<Display*>& ourDisplays() {
    static QSet<Display*> displays;
    return displays;
}
bool isOurs(Display* display) {
    QMutexLocker lock(&displaysMutex);
    return ourDisplays().contains(display);
}
XIOErrorHandler previousHandler = nullptr;
XErrorHandler previousErrorHandler = nullptr;

int onIoError(Display* display) {
    if (isOurs(display)) return 0;
    return previousHandler ? previousHandler(display) : 0;
}

// Protocol errors on our connections are expected (a window that closed while we
// asked about it) and must not end the process, which Xlib's default does.
int onError(Display* display, XErrorEvent* error) {
    if (isOurs(display)) return 0;
    return previousErrorHandler ? previousErrorHandler(display, error) : 0;
}

void installErrorHandlers() {
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    static bool installed = false;
    if (installed) return;
    installed = true;
    previousHandler = XSetIOErrorHandler(onIoError);
    previousErrorHandler = XSetErrorHandler(onError);
}
}  // namespace

Connection::Connection(QByteArray displayName) : _name(std::move(displayName)) {}

Connection::~Connection() {
    if (!_display) return;
    // A server that is gone must not be written to (that would raise SIGPIPE): a
    // read sees the end of the stream first and puts Xlib in its error state, in
    // which closing only frees memory. The display stays ours while closing, so a
    // server that dies right now cannot end the process.
    if (!_lost && peerClosed()) XEventsQueued(_display, QueuedAfterReading);
    XCloseDisplay(_display);
    QMutexLocker lock(&displaysMutex);
    ourDisplays().remove(_display);
}

_XDisplay* Connection::display() {
    if (_lost) return nullptr;
    if (!_display && !_openFailed) {
        _display = XOpenDisplay(_name.isEmpty() ? nullptr : _name.constData());
        if (!_display) {
            _openFailed = true;
            qWarning().noquote() << QStringLiteral("❌ X11: cannot open display %1")
                                        .arg(_name.isEmpty() ? qEnvironmentVariable("DISPLAY")
                                                             : QString(_name));
            return nullptr;
        }
        installErrorHandlers();
        {
            QMutexLocker lock(&displaysMutex);
            ourDisplays().insert(_display);
        }
        XSetIOErrorExitHandler(_display, onIoErrorExit, this);
    }
    return _display;
}

bool Connection::peerClosed() const {
    if (!_display) return false;
    char byte;
    ssize_t n = recv(ConnectionNumber(_display), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void Connection::markLost() {
    _lost = true;
}

int Connection::fd() const {
    return _display ? ConnectionNumber(_display) : -1;
}

}  // namespace host::x11
