#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <atomic>
#include <optional>

#include "host/platform/gnome/remote_desktop_session.h"
#include "host/platform/host_platform.h"

namespace host::gnome {

// The clipboard through the remote-desktop session's own selection, which needs
// no window and no focus. The text is offered with the password-manager hint;
// each fetch is a transfer we serve, so with restorePrevious the previous
// contents come back once the paste has fetched the text. We stay the owner
// until someone else copies: a paste whose owner went away crashes some clients.
class RemoteDesktopClipboard : public QObject, public Clipboard {
    Q_OBJECT
public:
    explicit RemoteDesktopClipboard(RemoteDesktopSession* session, QObject* parent = nullptr);

    void setText(const QString& text, bool restorePrevious, Ready ready) override;
    void expectPaste() override;
    QString text() const override;

    int restoreTimeoutMs = 5000;
    int restoreAfterFetchMs = 150;

private:
    using Contents = QList<QPair<QString, QByteArray>>;
    Contents readSelection();
    bool own(Contents contents);
    void serve(const QString& mimeType, quint32 serial);
    void lost();
    void restore();

    RemoteDesktopSession* _session;
    Contents _served;
    bool _owner = false;
    std::optional<Contents> _previous;
    std::atomic<bool> _pasteExpected{false};
    QTimer _restoreTimer;
};

}  // namespace host::gnome
