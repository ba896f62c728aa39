#include "host/platform/gnome/remote_desktop_clipboard.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QPointer>

namespace host::gnome {

namespace {

const QStringList kTextTypes = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                                QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"),
                                QStringLiteral("TEXT")};
const QString kSecretHint = QStringLiteral("x-kde-passwordManagerHint");
// For all formats of the previous clipboard together: its owner may be slow, or never answer.
constexpr int kReadTimeoutMs = 3000;

}  // namespace

RemoteDesktopClipboard::RemoteDesktopClipboard(RemoteDesktopSession* session, QObject* parent)
    : QObject(parent), _session(session) {
    _restoreTimer.setSingleShot(true);
    connect(&_restoreTimer, &QTimer::timeout, this, &RemoteDesktopClipboard::restore);
    connect(session, &RemoteDesktopSession::transferRequested, this, &RemoteDesktopClipboard::serve);
    connect(session, &RemoteDesktopSession::selectionLost, this, &RemoteDesktopClipboard::lost);
}

RemoteDesktopClipboard::Contents RemoteDesktopClipboard::readSelection() {
    if (_owner) return _served;  // ours: reading it through mutter would wait on ourselves
    Contents contents;
    QStringList types = _session->selectionTypes();
    // mutter may not have announced the selection this session found: ask for text.
    if (types.isEmpty()) types = {kTextTypes.first()};
    const QDeadlineTimer deadline(kReadTimeoutMs);
    for (const QString& type : std::as_const(types)) {
        const std::optional<QByteArray> bytes =
            _session->readSelection(type, int(std::max<qint64>(0, deadline.remainingTime())));
        if (bytes) contents.append({type, *bytes});
    }
    return contents;
}

void RemoteDesktopClipboard::setText(const QString& text, bool restorePrevious, Ready ready) {
    QPointer<RemoteDesktopClipboard> self(this);
    _session->whenReady([self, text, restorePrevious, ready](bool sessionReady) {
        if (!self) return;
        bool owned = false;
        if (sessionReady) {
            self->_restoreTimer.stop();
            self->_previous.reset();
            if (restorePrevious) self->_previous = self->readSelection();
            Contents contents;
            const QByteArray utf8 = text.toUtf8();
            for (const QString& type : kTextTypes) contents.append({type, utf8});
            contents.append({kSecretHint, QByteArrayLiteral("secret")});
            self->_pasteExpected = false;
            owned = self->own(std::move(contents));
        }
        if (ready) QTimer::singleShot(0, self, [ready, owned] { ready(owned); });
    });
}

bool RemoteDesktopClipboard::own(Contents contents) {
    QStringList types;
    for (const auto& entry : std::as_const(contents)) types << entry.first;
    _served = std::move(contents);
    _owner = _session->setSelection(types);
    if (!_owner) _served.clear();
    return _owner;
}

void RemoteDesktopClipboard::expectPaste() {
    _pasteExpected = true;
    // A paste that never fetches the text still gets the previous contents back.
    QMetaObject::invokeMethod(this, [this] {
        if (_previous) _restoreTimer.start(restoreTimeoutMs);
    });
}

QString RemoteDesktopClipboard::text() const {
    auto* self = const_cast<RemoteDesktopClipboard*>(this);
    const Contents contents = _owner ? _served : self->readSelection();
    for (const auto& entry : contents)
        if (kTextTypes.contains(entry.first)) return QString::fromUtf8(entry.second);
    return {};
}

void RemoteDesktopClipboard::serve(const QString& mimeType, quint32 serial) {
    QByteArray bytes;
    for (const auto& entry : std::as_const(_served))
        if (entry.first == mimeType) bytes = entry.second;
    _session->serveTransfer(serial, bytes);
    if (!_owner || mimeType == kSecretHint || !_pasteExpected) return;
    // The paste fetched the text: the previous contents can come back, once the
    // receiver has had a moment for the other formats it may fetch.
    _pasteExpected = false;
    if (_previous) _restoreTimer.start(restoreAfterFetchMs);
}

void RemoteDesktopClipboard::lost() {
    _owner = false;
    _served.clear();
    // Someone copied meanwhile: theirs stays.
    _previous.reset();
    _restoreTimer.stop();
}

void RemoteDesktopClipboard::restore() {
    _restoreTimer.stop();
    if (!_previous || !_owner) return;
    Contents previous = std::move(*_previous);
    _previous.reset();
    // Nothing was there before: mutter cannot be told to empty the clipboard (its
    // clipboard manager keeps a copy of whatever text an owner leaves behind), so
    // the text stays, still marked for clipboard managers.
    if (previous.isEmpty()) return;
    own(std::move(previous));
}

}  // namespace host::gnome
