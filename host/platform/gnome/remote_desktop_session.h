#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace host::gnome {

// One long-lived session of mutter's remote-desktop API (org.gnome.Mutter.RemoteDesktop
// on the session bus): keys typed as keysyms on the current layout, and the
// session's own clipboard. Made on first use, then kept: a new session loses its
// first key, so each one is warmed up with a modifier press before anything else
// goes out, and the clipboard it owns would be gone with it.
class RemoteDesktopSession : public QObject {
    Q_OBJECT
public:
    explicit RemoteDesktopSession(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);
    ~RemoteDesktopSession() override;

    // Whether mutter's remote-desktop service is on the bus.
    bool serviceAvailable() const;
    // Runs `ready` once the session is started and warmed up (false: it could not be made).
    void whenReady(std::function<void(bool ready)> ready);

    // Queued in order, without waiting for mutter; `done` (optional) runs once
    // mutter has handled every key sent so far.
    void key(quint32 keysym, bool pressed);
    void afterKeys(std::function<void(bool ok)> done);

    // ---- the session clipboard ----
    bool setSelection(const QStringList& mimeTypes);
    // The bytes of one format of the current selection; none when they do not come in time.
    std::optional<QByteArray> readSelection(const QString& mimeType, int timeoutMs);
    // The formats of the selection as last announced, and whether it is ours.
    QStringList selectionTypes() const { return _selectionTypes; }
    bool ownsSelection() const { return _ownsSelection; }

    // How long the warm-up lets the new virtual keyboard settle.
    int settleMs = 150;

signals:
    // An application fetches `mimeType` of our selection; answer with serveTransfer.
    void transferRequested(const QString& mimeType, quint32 serial);
    // Someone else took the clipboard.
    void selectionLost();

public:
    void serveTransfer(quint32 serial, const QByteArray& bytes);

private slots:
    void onSelectionOwnerChanged(const QVariantMap& options);
    void onSelectionTransfer(const QString& mimeType, uint serial);
    void onClosed();

private:
    bool create();
    void finishWarmUp(bool ok);
    QDBusMessage call(const QString& method, const QList<QVariant>& arguments = {});

    QDBusConnection _bus;
    QString _path;
    enum class State { None, WarmingUp, Ready } _state = State::None;
    QList<std::function<void(bool)>> _waiting;
    std::optional<QDBusPendingCall> _lastKey;
    bool _keysFailed = false;
    QStringList _selectionTypes;
    bool _ownsSelection = false;
};

}  // namespace host::gnome
