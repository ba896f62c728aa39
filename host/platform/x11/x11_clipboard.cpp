/*
 * Runs a SelectionOwner on a dedicated thread and forwards calls to it: setText queues the work
 * there and reports the result back on this object through a queued call, and destruction deletes
 * the owner on its own thread before stopping that thread.
 */
#include "host/platform/x11/x11_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include "host/platform/x11/selection_owner.h"

namespace host::x11 {

X11Clipboard::X11Clipboard(QByteArray displayName, QObject* parent) : QObject(parent) {
    _thread.setObjectName(QStringLiteral("quillon-clipboard"));
    _owner = new SelectionOwner(std::move(displayName));
    _owner->moveToThread(&_thread);
    _thread.start();
}

X11Clipboard::~X11Clipboard() {
    SelectionOwner* owner = _owner;
    QMetaObject::invokeMethod(owner, [owner] {
        delete owner;
        QThread::currentThread()->quit();
    });
    _thread.wait();
}

void X11Clipboard::setText(const QString& text, bool restorePrevious, Ready ready) {
    QPointer<X11Clipboard> self(this);
    SelectionOwner* owner = _owner;
    QMetaObject::invokeMethod(owner, [owner, self, text, restorePrevious, ready = std::move(ready)] {
        const bool owned = owner->setText(text, restorePrevious);
        // Without the selection a paste would insert someone else's clipboard.
        if (ready && self)
            QMetaObject::invokeMethod(
                self.data(), [ready, owned] { ready(owned); }, Qt::QueuedConnection);
    });
}

void X11Clipboard::expectPaste() {
    // Called straight from this thread rather than queued, so the count is in place even while the
    // owner's thread is busy inside setText.
    _owner->expectPaste();
}

QString X11Clipboard::text() const {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

}  // namespace host::x11
