/*
 * Wraps one mutter remote-desktop D-Bus session used for both keyboard input and the session
 * clipboard. whenReady creates and starts the session lazily, then warms it up with a Shift tap
 * and a settle delay before answering every queued caller. key() sends keysyms asynchronously and
 * afterKeys reports once the last of them is answered, folding any failure into one flag. The
 * clipboard side sets, reads and writes the selection through pipes mutter hands over, and the
 * Closed and SelectionOwnerChanged signals reset state so the next whenReady builds a fresh
 * session.
 */
#include "host/platform/gnome/remote_desktop_session.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace host::gnome {

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kPath = QStringLiteral("/org/gnome/Mutter/RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
constexpr int kCallTimeoutMs = 5000;
constexpr quint32 kShiftL = 0xffe1;

}  // namespace

RemoteDesktopSession::RemoteDesktopSession(QDBusConnection bus, QObject* parent)
    : QObject(parent), _bus(bus) {}

RemoteDesktopSession::~RemoteDesktopSession() {
    // Stopping the session takes its keyboard and clipboard along; nothing else is left behind.
    if (!_path.isEmpty()) call(QStringLiteral("Stop"));
}

bool RemoteDesktopSession::serviceAvailable() const {
    // isServiceRegistered blocks on the bus; a failed reply reads as false, so the service counts
    // as absent.
    return _bus.isConnected() && _bus.interface() && _bus.interface()->isServiceRegistered(kService).value();
}

QDBusMessage RemoteDesktopSession::call(const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, _path, kSessionInterface, method);
    message.setArguments(arguments);
    // Blocking: the caller's thread waits until mutter answers or 5000 ms pass, and a timeout
    // comes back as an error message.
    return _bus.call(message, QDBus::Block, kCallTimeoutMs);
}

bool RemoteDesktopSession::create() {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CreateSession"));
    const QDBusMessage created = _bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) {
        qWarning().noquote() << "⚠️ GNOME: no remote-desktop session:" << created.errorMessage();
        return false;
    }
    _path = created.arguments().first().value<QDBusObjectPath>().path();
    // Subscribing before Start means signals that mutter sends while starting already reach these
    // slots.
    _bus.connect(kService, _path, kSessionInterface, QStringLiteral("Closed"), this, SLOT(onClosed()));
    _bus.connect(kService, _path, kSessionInterface, QStringLiteral("SelectionOwnerChanged"), this,
                 SLOT(onSelectionOwnerChanged(QVariantMap)));
    _bus.connect(kService, _path, kSessionInterface, QStringLiteral("SelectionTransfer"), this,
                 SLOT(onSelectionTransfer(QString, uint)));
    const QDBusMessage started = call(QStringLiteral("Start"));
    if (started.type() != QDBusMessage::ReplyMessage) {
        qWarning().noquote() << "⚠️ GNOME: the remote-desktop session did not start:"
                             << started.errorMessage();
        // Clearing the path makes key(), setSelection() and readSelection() refuse, and keeps the
        // destructor from sending Stop.
        _path.clear();
        return false;
    }
    const QDBusMessage clipboard = call(QStringLiteral("EnableClipboard"), {QVariantMap()});
    // A clipboard failure is only logged: typing still works, and a later setSelection fails on
    // its own reply.
    if (clipboard.type() != QDBusMessage::ReplyMessage)
        qWarning().noquote() << "⚠️ GNOME: no session clipboard:" << clipboard.errorMessage();
    return true;
}

void RemoteDesktopSession::whenReady(std::function<void(bool)> ready) {
    // Ready answers at once and synchronously; WarmingUp only queues; None queues and starts a
    // session. Each queued callback is answered once, by finishWarmUp.
    if (_state == State::Ready) return ready(true);
    _waiting << std::move(ready);
    if (_state == State::WarmingUp) return;
    // A failed create answers the caller just queued with false and leaves the state None, so the
    // next call tries again.
    if (!create()) return finishWarmUp(false);
    // Set before the Shift tap, so callers arriving while its reply is pending queue up instead of
    // creating a second session.
    _state = State::WarmingUp;
    // The first key of a new session never arrives: a modifier tap takes its place,
    // then the new keyboard gets a moment to reach the focused client.
    key(kShiftL, true);
    key(kShiftL, false);
    QPointer<RemoteDesktopSession> self(this);
    afterKeys([self](bool ok) {
        if (!self) return;
        if (!ok) return self->finishWarmUp(false);
        // Ready is declared only settleMs after mutter has answered the tap.
        QTimer::singleShot(self->settleMs, self, [self] { self->finishWarmUp(true); });
    });
}

void RemoteDesktopSession::finishWarmUp(bool ok) {
    _state = ok ? State::Ready : State::None;
    // The list is swapped out before the callbacks run, so a callback that calls whenReady again
    // lands in a fresh list rather than the one being iterated.
    const QList<std::function<void(bool)>> waiting = std::exchange(_waiting, {});
    for (const auto& ready : waiting) ready(ok);
}

void RemoteDesktopSession::key(quint32 keysym, bool pressed) {
    // With no session the key is not sent but recorded as a failure, which the next afterKeys
    // reports.
    if (_path.isEmpty()) {
        _keysFailed = true;
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kService, _path, kSessionInterface,
                                                          QStringLiteral("NotifyKeyboardKeysym"));
    message << keysym << pressed;
    // Only the newest pending call is kept for afterKeys; each call also gets its own watcher, so
    // a failure of any key, not just the last, sets the flag.
    _lastKey = _bus.asyncCall(message, kCallTimeoutMs);
    auto* watcher = new QDBusPendingCallWatcher(*_lastKey, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        if (finished->isError()) {
            // Logged once per batch; the flag stays set until afterKeys consumes it.
            if (!_keysFailed)
                qWarning().noquote() << "⚠️ GNOME: a key did not go out:" << finished->error().message();
            _keysFailed = true;
        }
        finished->deleteLater();
    });
}

void RemoteDesktopSession::afterKeys(std::function<void(bool)> done) {
    if (!_lastKey) {
        // No key call was ever made: the result is whatever failures key() recorded, delivered on
        // the next loop turn, and the flag is reset for the next batch.
        const bool ok = !std::exchange(_keysFailed, false);
        QTimer::singleShot(0, this, [done, ok] {
            if (done) done(ok);
        });
        return;
    }
    // Replies come in the order of the calls: the last one's is the last to come.
    auto* watcher = new QDBusPendingCallWatcher(*_lastKey, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                // Reading and resetting the flag here starts the next batch clean.
                const bool ok = !std::exchange(_keysFailed, false);
                if (done) done(ok);
            });
}

bool RemoteDesktopSession::setSelection(const QStringList& mimeTypes) {
    if (_path.isEmpty()) return false;
    QVariantMap options;
    options.insert(QStringLiteral("mime-types"), mimeTypes);
    const QDBusMessage reply = call(QStringLiteral("SetSelection"), {options});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning().noquote() << "⚠️ GNOME: the clipboard could not be taken:" << reply.errorMessage();
        return false;
    }
    // Ownership is recorded from the reply, before mutter's owner-changed signal arrives, so a
    // later signal without session-is-owner counts as a loss.
    _ownsSelection = true;
    _selectionTypes = mimeTypes;
    return true;
}

std::optional<QByteArray> RemoteDesktopSession::readSelection(const QString& mimeType, int timeoutMs) {
    if (_path.isEmpty()) return std::nullopt;
    // One deadline covers every poll of this read, so the whole read, not each chunk, is held to
    // timeoutMs; the SelectionRead call itself has its own call limit.
    const QDeadlineTimer deadline(timeoutMs);
    const QDBusMessage reply = call(QStringLiteral("SelectionRead"), {mimeType});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QDBusUnixFileDescriptor descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid()) return std::nullopt;
    const int fd = descriptor.fileDescriptor();
    QByteArray bytes;
    char buffer[65536];
    while (true) {
        pollfd pfd{fd, POLLIN, 0};
        // A timeout or poll error gives up and drops the bytes read so far.
        if (poll(&pfd, 1, int(std::max<qint64>(0, deadline.remainingTime()))) <= 0) return std::nullopt;
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        // End of file means the owner closed its end, so the bytes read so far are the whole
        // contents; an empty selection yields an empty array, not nullopt.
        if (n == 0) return bytes;
        if (n < 0) return std::nullopt;
        bytes.append(buffer, n);
    }
}

void RemoteDesktopSession::serveTransfer(quint32 serial, const QByteArray& bytes) {
    const QDBusMessage reply = call(QStringLiteral("SelectionWrite"), {serial});
    bool written = false;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const QDBusUnixFileDescriptor descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
        const int fd = descriptor.fileDescriptor();
        // With nothing to send the loop never runs, so an empty reply counts as written as long as
        // a descriptor came back.
        written = fd >= 0;
        // mutter's end of the pipe does not block: wait for room (a slow reader) instead.
        for (qsizetype done = 0; written && done < bytes.size();) {
            const ssize_t n = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd pfd{fd, POLLOUT, 0};
                // Each wait for room may take up to 5000 ms; a timeout or poll error ends the
                // transfer as failed.
                written = poll(&pfd, 1, kCallTimeoutMs) > 0;
            } else {
                written = false;
            }
        }
    }
    // Our copy of the descriptor closes with `descriptor`/`reply`; mutter ends the transfer on Done.
    call(QStringLiteral("SelectionWriteDone"), {serial, written});
}

void RemoteDesktopSession::onSelectionOwnerChanged(const QVariantMap& options) {
    const bool ours = options.value(QStringLiteral("session-is-owner")).toBool();
    _selectionTypes = options.value(QStringLiteral("mime-types")).toStringList();
    // Only a change from owned to not owned emits selectionLost; an owner change while another
    // client already held the selection does not.
    const bool lost = _ownsSelection && !ours;
    _ownsSelection = ours;
    if (lost) emit selectionLost();
}

void RemoteDesktopSession::onSelectionTransfer(const QString& mimeType, uint serial) {
    // Passed on unchanged; RemoteDesktopClipboard answers it through serveTransfer with the same
    // serial.
    emit transferRequested(mimeType, serial);
}

void RemoteDesktopSession::onClosed() {
    qWarning().noquote()
        << "⚠️ GNOME: mutter closed the remote-desktop session; a new one is made on next use";
    // Clearing the path and state makes the next whenReady create a new session from scratch.
    _path.clear();
    _state = State::None;
    const bool owned = std::exchange(_ownsSelection, false);
    _selectionTypes.clear();
    if (owned) emit selectionLost();
}

}  // namespace host::gnome
