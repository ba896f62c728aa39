#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// One HTTP/1.x request as read off a connection.
struct HttpRequest {
    QByteArray method;
    QString path;  // decoded path of the target, without the query
    bool http10 = false;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // Whether the client asked for the connection to end after this exchange.
    bool wantsClose() const;
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

// The head of a request (request line and headers, without the blank line),
// checked. A refusal carries the status to answer with before closing.
struct HttpHead {
    HttpRequest request;
    qint64 contentLength = 0;
    int refusal = 0;
    QByteArray refusalText;
};
HttpHead parseHttpHead(const QByteArray& head);

// The bytes of a response; `connection` is the Connection header's value
// (none when empty), `headOnly` omits the body.
QByteArray serialiseHttpResponse(const HttpResponse& response, const QByteArray& connection, bool headOnly);

// {"IsError":true,"Error":message}, the server's error shape.
HttpResponse httpError(int status, const QString& message);
