#pragma once

#include <QObject>
#include <QThread>

#include "host/platform/host_platform.h"

namespace host::x11 {

class SelectionOwner;

// The clipboard and the primary selection, owned and served from a thread of
// their own (see SelectionOwner); the caller's thread never waits on another
// application.
class X11Clipboard : public QObject, public host::Clipboard {
    Q_OBJECT
public:
    explicit X11Clipboard(QByteArray displayName = {}, QObject* parent = nullptr);
    ~X11Clipboard() override;

    void setText(const QString& text, bool restorePrevious, Ready ready) override;
    void expectPaste() override;
    QString text() const override;

    // Lives on the clipboard's thread; for tests that wait for a restore.
    SelectionOwner* owner() const { return _owner; }

private:
    QThread _thread;
    SelectionOwner* _owner = nullptr;
};

}  // namespace host::x11
