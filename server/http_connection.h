#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "server/http_message.h"

class QTcpSocket;

// What one HTTP connection may cost the server.
struct HttpLimits {
    int maxHeaderBytes = 16 * 1024;  // request line and headers; past it 431
    qint64 maxBodyBytes = 1 << 20;   // past it 413, before any of it is read
    int idleMs = 30000;              // nothing asked and nothing owed: closed
    int requestMs = 10000;           // from a request's first byte to its last: else 408
    int maxPipelined = 16;           // answers owed at once; reading pauses past it
};

// Answers one request; `reply` may run later (or never, if the connection goes).
using HttpReply = std::function<void(HttpResponse)>;
using HttpHandler = std::function<void(const HttpRequest&, HttpReply)>;

// One client connection: requests are read within the limits, handled as
// they arrive, and answered strictly in the order they came (pipelining).
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket* socket, HttpHandler handler, HttpLimits limits, QObject* parent = nullptr);
    ~HttpConnection() override;

signals:
    void closed();

private:
    struct Slot {
        std::optional<QByteArray> bytes;
        bool close = false;
        bool keepAlive10 = false;  // HTTP/1.0 that asked to stay: it must be told it does
    };

    void readMore();
    bool readHead();
    bool readBody();
    void dispatch();
    void refuse(int status, const QString& message);
    void fill(const std::shared_ptr<Slot>& slot, const HttpResponse& response, bool headOnly);
    void flush();
    void rearm();
    void finish();
    void drain();

    QPointer<QTcpSocket> m_socket;
    HttpHandler m_handler;
    HttpLimits m_limits;
    QByteArray m_buffer;
    std::optional<HttpHead> m_head;  // a head read, its body still coming
    std::deque<std::shared_ptr<Slot>> m_owed;
    bool m_closing = false;   // no more requests are read
    bool m_draining = false;  // refused: what the client still sends is read and dropped
    enum class Timing { None, Idle, Request, Answer };
    Timing m_timing = Timing::None;
    bool m_reading = false;
    qint64 m_dropped = 0;
    bool m_finished = false;
    QTimer m_timer;
};
