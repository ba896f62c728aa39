#include "server/http_connection.h"

#include <QTcpSocket>

namespace {
// Kernel bytes Qt may hold for us beyond what a request needs; the rest waits
// in the socket, so a fast sender is slowed by TCP rather than by memory.
constexpr qint64 kReadChunk = 64 * 1024;
// After a refusal the client may still be sending: its bytes are read and
// dropped for a moment, so the answer is not lost to a reset.
constexpr int kDrainMs = 1000;
constexpr qint64 kDrainBytes = 16 * 1024 * 1024;
}  // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, HttpHandler handler, HttpLimits limits, QObject* parent)
    : QObject(parent), m_socket(socket), m_handler(std::move(handler)), m_limits(limits) {
    socket->setParent(this);
    socket->setReadBufferSize(kReadChunk);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_draining) {
            finish();
        } else if (!m_buffer.isEmpty() || m_head) {
            refuse(408, QStringLiteral("The request was not received in time"));
        } else {
            finish();
        }
    });
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readMore);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::finish);
    rearm();
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::readMore, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void HttpConnection::readMore() {
    if (m_draining) {
        drain();
        return;
    }
    // Answers given at once land back in flush(), which must not read again
    // from in here: a burst of pipelined requests would nest one call per request.
    m_reading = true;
    while (m_socket && !m_closing && qsizetype(m_owed.size()) < m_limits.maxPipelined) {
        const bool progressed = m_head ? readBody() : readHead();
        if (!progressed) break;
    }
    m_reading = false;
    rearm();
}

// Takes bytes up to the end of a head, never more than the cap allows.
bool HttpConnection::readHead() {
    for (;;) {
        // Blank lines before a request line are allowed and mean nothing.
        while (m_buffer.startsWith("\r\n")) m_buffer.remove(0, 2);
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            const QByteArray head = m_buffer.left(end);
            m_buffer.remove(0, end + 4);
            HttpHead parsed = parseHttpHead(head);
            if (parsed.refusal) {
                refuse(parsed.refusal, QString::fromLatin1(parsed.refusalText));
                return false;
            }
            if (parsed.contentLength > m_limits.maxBodyBytes) {
                refuse(413,
                       QStringLiteral("The request body is larger than %1 bytes").arg(m_limits.maxBodyBytes));
                return false;
            }
            m_head = std::move(parsed);
            return true;
        }
        if (m_buffer.size() > m_limits.maxHeaderBytes) {
            refuse(431,
                   QStringLiteral("The request head is larger than %1 bytes").arg(m_limits.maxHeaderBytes));
            return false;
        }
        const qint64 room = m_limits.maxHeaderBytes + 4 - m_buffer.size();
        const QByteArray more = m_socket->read(std::min(room, kReadChunk));
        if (more.isEmpty()) return false;
        m_buffer += more;
    }
}

bool HttpConnection::readBody() {
    const qint64 missing = m_head->contentLength - m_buffer.size();
    if (missing > 0) {
        const QByteArray more = m_socket->read(std::min(missing, kReadChunk));
        m_buffer += more;
        if (m_buffer.size() < m_head->contentLength) return !more.isEmpty();
    }
    m_head->request.body = m_buffer.left(m_head->contentLength);
    m_buffer.remove(0, m_head->contentLength);
    dispatch();
    return true;
}

void HttpConnection::dispatch() {
    HttpRequest request = std::move(m_head->request);
    m_head.reset();
    auto slot = std::make_shared<Slot>();
    slot->close = request.wantsClose();
    slot->keepAlive10 = request.http10 && !slot->close;
    if (slot->close) m_closing = true;
    m_owed.push_back(slot);
    const bool headOnly = request.method == "HEAD";
    const QPointer<HttpConnection> self(this);
    m_handler(request, [self, slot, headOnly](HttpResponse response) {
        if (self) self->fill(slot, response, headOnly);
    });
}

void HttpConnection::refuse(int status, const QString& message) {
    // The rest of the stream cannot be framed any more: answer, then close.
    m_closing = true;
    m_draining = true;
    m_buffer.clear();
    m_head.reset();
    auto slot = std::make_shared<Slot>();
    slot->close = true;
    m_owed.push_back(slot);
    fill(slot, httpError(status, message), false);
}

void HttpConnection::fill(const std::shared_ptr<Slot>& slot, const HttpResponse& response, bool headOnly) {
    if (slot->bytes) return;
    slot->bytes = serialiseHttpResponse(response,
                                        slot->close         ? QByteArray("close")
                                        : slot->keepAlive10 ? QByteArray("keep-alive")
                                                            : QByteArray(),
                                        headOnly);
    flush();
}

// Writes the answers that are ready, in request order; a later answer waits for an earlier one.
void HttpConnection::flush() {
    while (!m_owed.empty() && m_owed.front()->bytes) {
        const std::shared_ptr<Slot> slot = m_owed.front();
        m_owed.pop_front();
        if (m_socket) m_socket->write(*slot->bytes);
        if (slot->close) {
            m_owed.clear();
            m_closing = true;
            if (m_draining) {
                m_timer.start(kDrainMs);
                drain();
            } else if (m_socket) {
                m_socket->disconnectFromHost();
            }
            return;
        }
    }
    if (m_socket && !m_closing && !m_reading) readMore();
    rearm();
}

void HttpConnection::rearm() {
    if (m_finished || m_draining) return;
    // One deadline for each stretch, however slowly bytes trickle in meanwhile.
    const Timing timing = !m_owed.empty()                   ? Timing::Answer
                          : (!m_buffer.isEmpty() || m_head) ? Timing::Request
                                                            : Timing::Idle;
    if (timing == m_timing) return;
    m_timing = timing;
    if (timing == Timing::Answer) {
        m_timer.stop();  // the server owes an answer: not the client's time
    } else {
        m_timer.start(timing == Timing::Request ? m_limits.requestMs : m_limits.idleMs);
    }
}

void HttpConnection::drain() {
    if (!m_socket) return;
    while (m_socket->bytesAvailable() > 0 && m_dropped < kDrainBytes)
        m_dropped += m_socket->read(kReadChunk).size();
    if (m_dropped >= kDrainBytes) finish();
}

void HttpConnection::finish() {
    if (m_finished) return;
    m_finished = true;
    m_timer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    emit closed();
}
