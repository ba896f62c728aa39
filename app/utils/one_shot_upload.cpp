/*
 * Serves a byte array as a forward-only body. The first nonzero read marks it as read; after that,
 * reset and backward seeks refuse, so a resend that rewinds the body fails. sendOnce sets
 * Content-Length, hands the device to sendCustomRequest and then makes the reply its parent so
 * that both are freed together.
 */
#include "app/utils/one_shot_upload.h"

#include <cstring>

OneShotUpload::OneShotUpload(QByteArray body, QObject* parent) : QIODevice(parent), m_body(std::move(body)) {
    // Opened in the constructor so the device is readable as soon as Qt receives it.
    open(QIODevice::ReadOnly);
}

bool OneShotUpload::reset() {
    if (m_read) return false;
    return QIODevice::reset();
}

bool OneShotUpload::seek(qint64 pos) {
    // Moving back over bytes already handed out would let them be sent again.
    if (m_read && pos < this->pos()) return false;
    return QIODevice::seek(pos);
}

qint64 OneShotUpload::readData(char* data, qint64 maxSize) {
    const qint64 offset = pos();
    const qint64 count = std::min<qint64>(maxSize, m_body.size() - offset);
    // At the end of the body this returns 0 and does not mark the body read.
    if (count <= 0) return 0;
    std::memcpy(data, m_body.constData() + offset, size_t(count));
    m_read = true;
    return count;
}

QNetworkReply* sendOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& verb,
                        const QByteArray& body) {
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto* upload = new OneShotUpload(body);
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, upload);
    upload->setParent(reply);
    return reply;
}
