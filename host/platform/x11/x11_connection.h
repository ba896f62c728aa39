#pragma once

#include <QByteArray>

struct _XDisplay;

namespace host::x11 {

// One Xlib connection that survives the X server going away: Xlib's default
// reaction to a lost connection is to end the process, ours is to mark the
// connection dead so its owner can stop using it.
class Connection {
public:
    // An empty name means $DISPLAY.
    explicit Connection(QByteArray displayName = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the connection on first use; null when it cannot be opened or was lost.
    _XDisplay* display();
    bool isLost() const { return _lost; }
    // True when the server has closed the socket (checked without Xlib).
    bool peerClosed() const;
    void markLost();
    int fd() const;

private:
    QByteArray _name;
    _XDisplay* _display = nullptr;
    bool _lost = false;
    bool _openFailed = false;
};

}  // namespace host::x11
