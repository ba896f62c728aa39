/*
 * Turns the head of an HTTP/1.x request into a checked HttpHead, and turns responses back into
 * bytes. parseHttpHead reads the request line and then each header line, and stops at the first
 * problem with a refusal status and text instead of guessing. The caller answers that refusal and
 * closes. serialiseHttpResponse always writes an HTTP/1.1 status line with Content-Type and
 * Content-Length, and httpError puts a message into the server's JSON error shape.
 */
#include "server/http_message.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>

namespace {

// Only the refusal fields are set and the request stays empty, so a caller must check refusal
// before using the request.
HttpHead refused(int status, const char* why) {
    HttpHead head;
    head.refusal = status;
    head.refusalText = why;
    return head;
}

// Refuses an empty name, space, control bytes, DEL and separators. Bytes above 127 are refused
// too: a signed char makes them negative, so c <= ' ' catches them, and an unsigned char is caught
// by c >= 127.
bool isToken(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (const char c : text) {
        if (c <= ' ' || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c)) return false;
    }
    return true;
}

// A status missing from this list, such as 302, is still written, with the generic phrase
// "Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Status";
    }
}

}  // namespace

// Scans in arrival order, so a repeated header gives its first value. An absent header and an
// empty-valued one both give empty; hasHeader tells them apart.
QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool HttpRequest::hasHeader(const QByteArray& name) const {
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// The options of every Connection header are split on commas and compared without case, and close
// wins. HTTP/1.0 closes unless keep-alive is named, so "Keep-Alive, Upgrade" on HTTP/1.0 gives
// false, and no header on HTTP/1.1 also gives false.
bool HttpRequest::wantsClose() const {
    bool close = false;
    bool keepAlive = false;
    for (const auto& [key, value] : headers) {
        if (key.compare("Connection", Qt::CaseInsensitive) != 0) continue;
        for (const QByteArray& option : value.split(',')) {
            const QByteArray word = option.trimmed().toLower();
            close = close || word == "close";
            keepAlive = keepAlive || word == "keep-alive";
        }
    }
    return close || (http10 && !keepAlive);
}

// Splits on LF and drops a trailing CR, so lines that end in a bare LF are accepted as well.
HttpHead parseHttpHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    QByteArray requestLine = lines.value(0);
    if (requestLine.endsWith('\r')) requestLine.chop(1);
    // Only single spaces separate the parts: "GET  /x HTTP/1.1" splits into four parts and is
    // refused.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return refused(400, "Malformed request line");
    HttpHead result;
    HttpRequest& request = result.request;
    request.method = parts[0];
    if (parts[2] == "HTTP/1.0") {
        request.http10 = true;
    } else if (parts[2] != "HTTP/1.1") {
        return refused(505, "Only HTTP/1.0 and HTTP/1.1 are served");
    }
    // Only the path is kept, and the query and fragment are dropped. QUrl::path decodes
    // percent-escapes by default.
    const QUrl target = QUrl::fromEncoded(parts[1]);
    if (!target.isValid()) return refused(400, "Malformed request target");
    request.path = target.path();

    bool haveLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) continue;
        // Folded continuation lines are obsolete and a known smuggling vector.
        if (line.front() == ' ' || line.front() == '\t')
            return refused(400, "Folded header lines are refused");
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) return refused(400, "Malformed header line");
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            bool ok = false;
            // toLongLong alone would accept a sign. The digit check allows plain digits only, and
            // ok is false when the number overflows qint64.
            const qint64 length = value.toLongLong(&ok);
            const bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                                [](char c) { return c >= '0' && c <= '9'; });
            if (!ok || !digits) return refused(400, "Malformed Content-Length");
            // A repeated Content-Length passes only when it is equal: 10 and 10 pass, while 10 and
            // 12 are refused.
            if (haveLength && length != result.contentLength)
                return refused(400, "Conflicting Content-Length");
            haveLength = true;
            result.contentLength = length;
        }
        request.headers.append({name, value});
    }
    // Checked only after every header is read, so Transfer-Encoding is caught whether it comes
    // before or after Content-Length.
    if (request.hasHeader("Transfer-Encoding")) {
        // Two framings at once is how requests get smuggled past a proxy.
        if (haveLength) return refused(400, "Content-Length and Transfer-Encoding together are refused");
        return refused(411, "Transfer-Encoding is not served; send Content-Length");
    }
    return result;
}

// Content-Length always gives the full body size, even when headOnly drops the body, so a HEAD
// answer states what GET would send.
QByteArray serialiseHttpResponse(const HttpResponse& response, const QByteArray& connection, bool headOnly) {
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                       reasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType +
                       "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    if (!connection.isEmpty()) bytes += "Connection: " + connection + "\r\n";
    bytes += "\r\n";
    if (!headOnly) bytes += response.body;
    return bytes;
}

// The message is stored as a JSON string value, so quotes or newlines in it are escaped and do not
// break the body. The content type stays application/json.
HttpResponse httpError(int status, const QString& message) {
    return {status,
            QJsonDocument(QJsonObject{{QStringLiteral("IsError"), true}, {QStringLiteral("Error"), message}})
                .toJson(QJsonDocument::Compact)};
}
