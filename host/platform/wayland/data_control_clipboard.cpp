#include "host/platform/wayland/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QDeadlineTimer>
#include <QDebug>
#include <QPointer>

#include "data_control-client.h"

namespace host::wayland {

namespace {

const QStringList kTextTypes = {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain"),
                                QStringLiteral("UTF8_STRING"), QStringLiteral("STRING"),
                                QStringLiteral("TEXT")};
const QString kSecretHint = QStringLiteral("x-kde-passwordManagerHint");
// For all formats of the previous clipboard together: its owner may be slow, or never answer.
constexpr int kReadTimeoutMs = 3000;

void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* mimeType) {
    static_cast<DataControlClipboard*>(data)->offerType(offer, QString::fromUtf8(mimeType));
}
const zwlr_data_control_offer_v1_listener kOfferListener = {onOfferType};

void onDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, data);
    static_cast<DataControlClipboard*>(data)->offerAppeared(offer);
}
void onSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<DataControlClipboard*>(data)->selectionChanged(offer);
}
void onFinished(void*, zwlr_data_control_device_v1*) {}
const zwlr_data_control_device_v1_listener kDeviceListener = {onDataOffer, onSelection, onFinished};

void onSend(void* data, zwlr_data_control_source_v1* source, const char* mimeType, int32_t fd) {
    static_cast<DataControlClipboard*>(data)->sendRequested(source, QString::fromUtf8(mimeType), fd);
}
void onCancelled(void* data, zwlr_data_control_source_v1* source) {
    static_cast<DataControlClipboard*>(data)->sourceCancelled(source);
}
const zwlr_data_control_source_v1_listener kSourceListener = {onSend, onCancelled};

// All of a pipe until its writer closes it; none when that does not happen by the deadline.
std::optional<QByteArray> readAll(int fd, const QDeadlineTimer& deadline) {
    QByteArray bytes;
    char buffer[65536];
    while (true) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, int(std::max<qint64>(0, deadline.remainingTime()))) <= 0) return std::nullopt;
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n == 0) return bytes;
        if (n < 0) return std::nullopt;
        bytes.append(buffer, n);
    }
}

}  // namespace

DataControlClipboard::DataControlClipboard(Connection* connection, QObject* parent)
    : QObject(parent), _connection(connection) {
    _restoreTimer.setSingleShot(true);
    connect(&_restoreTimer, &QTimer::timeout, this, &DataControlClipboard::restore);
    if (!connection || !connection->isConnected() || !connection->dataControl || !connection->seat) return;
    _device = zwlr_data_control_manager_v1_get_data_device(connection->dataControl, connection->seat);
    zwlr_data_control_device_v1_add_listener(_device, &kDeviceListener, this);
    connection->roundtrip();
}

DataControlClipboard::~DataControlClipboard() {
    // Leaving the selection as it is: a paste already under way still gets its text.
    if (_source) zwlr_data_control_source_v1_destroy(_source);
    for (const auto& offer : std::as_const(_offers)) zwlr_data_control_offer_v1_destroy(offer.first);
    if (_device) zwlr_data_control_device_v1_destroy(_device);
}

void DataControlClipboard::offerAppeared(zwlr_data_control_offer_v1* offer) {
    _offers.append(qMakePair(offer, QStringList()));
}

void DataControlClipboard::offerType(zwlr_data_control_offer_v1* offer, const QString& mimeType) {
    for (auto& entry : _offers)
        if (entry.first == offer) entry.second << mimeType;
}

void DataControlClipboard::selectionChanged(zwlr_data_control_offer_v1* offer) {
    // Offers other than the selection are of no use (e.g. the primary selection's).
    for (qsizetype i = _offers.size() - 1; i >= 0; --i) {
        if (_offers[i].first == offer) continue;
        zwlr_data_control_offer_v1_destroy(_offers[i].first);
        _offers.removeAt(i);
    }
    _selection = offer;
}

DataControlClipboard::Contents DataControlClipboard::readSelection() {
    Contents contents;
    if (_source) return _served;  // ours: reading it from ourselves would wait on ourselves
    if (!_selection) return contents;
    QStringList types;
    for (const auto& entry : std::as_const(_offers))
        if (entry.first == _selection) types = entry.second;
    const QDeadlineTimer deadline(kReadTimeoutMs);
    for (const QString& type : std::as_const(types)) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) continue;
        zwlr_data_control_offer_v1_receive(_selection, type.toUtf8().constData(), fds[1]);
        close(fds[1]);
        wl_display_flush(_connection->display());
        const std::optional<QByteArray> bytes = readAll(fds[0], deadline);
        close(fds[0]);
        if (bytes) {
            contents.append({type, *bytes});
        } else {
            qWarning().noquote()
                << QStringLiteral(
                       "⚠️ Clipboard: its owner did not hand over %1 in time; it is not restored")
                       .arg(type);
        }
    }
    return contents;
}

void DataControlClipboard::setText(const QString& text, bool restorePrevious, Ready ready) {
    if (!_device) {
        if (ready) QTimer::singleShot(0, this, [ready] { ready(false); });
        return;
    }
    _restoreTimer.stop();
    _previous.reset();
    if (restorePrevious) {
        // The selection as it is now: a copy made a moment ago may still be on its way to us.
        _connection->roundtrip();
        _previous = readSelection();
    }
    Contents contents;
    const QByteArray utf8 = text.toUtf8();
    for (const QString& type : kTextTypes) contents.append({type, utf8});
    contents.append({kSecretHint, QByteArrayLiteral("secret")});
    _pasteExpected = false;
    own(std::move(contents));
    const bool owned = _connection->roundtrip() && _source;
    if (ready) QTimer::singleShot(0, this, [ready, owned] { ready(owned); });
}

void DataControlClipboard::own(Contents contents) {
    zwlr_data_control_source_v1* previous = _source;
    _source = zwlr_data_control_manager_v1_create_data_source(_connection->dataControl);
    zwlr_data_control_source_v1_add_listener(_source, &kSourceListener, this);
    for (const auto& entry : std::as_const(contents))
        zwlr_data_control_source_v1_offer(_source, entry.first.toUtf8().constData());
    _served = std::move(contents);
    zwlr_data_control_device_v1_set_selection(_device, _source);
    // Only after the new one is in place: destroying the selection's source first
    // leaves the clipboard empty for a moment.
    if (previous) zwlr_data_control_source_v1_destroy(previous);
    // Out now: a timer may have called this with no wait of the event loop to come.
    wl_display_flush(_connection->display());
}

void DataControlClipboard::expectPaste() {
    _pasteExpected = true;
    // A paste that never fetches the text still gets the previous contents back.
    QMetaObject::invokeMethod(this, [this] {
        if (_previous) _restoreTimer.start(restoreTimeoutMs);
    });
}

QString DataControlClipboard::text() const {
    if (_source) {
        for (const auto& entry : _served)
            if (kTextTypes.contains(entry.first)) return QString::fromUtf8(entry.second);
        return {};
    }
    auto* self = const_cast<DataControlClipboard*>(this);
    for (const auto& entry : self->readSelection())
        if (kTextTypes.contains(entry.first)) return QString::fromUtf8(entry.second);
    return {};
}

void DataControlClipboard::sendRequested(zwlr_data_control_source_v1* source, const QString& mimeType,
                                         int fd) {
    QByteArray bytes;
    for (const auto& entry : std::as_const(_served))
        if (entry.first == mimeType) bytes = entry.second;
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) break;
        written += n;
    }
    close(fd);
    if (source != _source || mimeType == kSecretHint || !_pasteExpected) return;
    // The paste fetched the text: the previous contents can come back, once the
    // receiver has had a moment for the other formats it may fetch.
    _pasteExpected = false;
    if (_previous) _restoreTimer.start(restoreAfterFetchMs);
    emit fetched();
}

void DataControlClipboard::sourceCancelled(zwlr_data_control_source_v1* source) {
    if (source != _source) {
        zwlr_data_control_source_v1_destroy(source);
        return;
    }
    zwlr_data_control_source_v1_destroy(_source);
    _source = nullptr;
    _served.clear();
    // Someone copied meanwhile: theirs stays.
    _previous.reset();
    _restoreTimer.stop();
}

void DataControlClipboard::restore() {
    _restoreTimer.stop();
    if (!_previous || !_source) return;
    Contents previous = std::move(*_previous);
    _previous.reset();
    if (previous.isEmpty()) {
        // Nothing was there before: the clipboard is left empty again.
        zwlr_data_control_device_v1_set_selection(_device, nullptr);
        zwlr_data_control_source_v1_destroy(_source);
        _source = nullptr;
        _served.clear();
        wl_display_flush(_connection->display());
        return;
    }
    own(std::move(previous));
}

}  // namespace host::wayland
