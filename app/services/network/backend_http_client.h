#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;

    // A response header by case-insensitive name, empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// The call's own time limit ran out; the request was aborted.
class HttpTimeoutError : public std::runtime_error {
public:
    explicit HttpTimeoutError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// No HTTP response arrived: connection refused, name lookup, TLS, reset...
class HttpNetworkError : public std::runtime_error {
public:
    explicit HttpNetworkError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

namespace http_detail {
// One request waiting for a free connection to its host.
class SlotTicket : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Pending, Granted, TimedOut, Cancelled };
    Outcome outcome = Outcome::Pending;
    QTimer deadline;
    void settle(Outcome result);
signals:
    void settled();
};
}  // namespace http_detail

// An HTTP client for backend calls over one QNetworkAccessManager: at most
// `maxPerHost` requests in flight per host (the rest wait their turn), idle
// connections dropped after `idleTimeoutMs`, redirects never followed, no time
// limit of its own. Every HTTP status comes back as a response; only a missing
// response (HttpNetworkError) or the call's time limit (HttpTimeoutError) throws.
class BoundedHttpClient : public QObject {
    Q_OBJECT
public:
    explicit BoundedHttpClient(int maxPerHost = 2, int idleTimeoutMs = 10000, QObject* parent = nullptr);
    ~BoundedHttpClient() override;

    QCoro::Task<HttpResponse> get(QUrl url, std::optional<int> timeoutMs = {});
    // A GET with extra request headers (name, value).
    QCoro::Task<HttpResponse> getWithHeaders(QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
                                             std::optional<int> timeoutMs = {});
    // POSTs reach the server at most once: a connection that closes before
    // the reply is reported as the failure it is, never sent again.
    QCoro::Task<HttpResponse> postJson(QUrl url, QJsonObject body, std::optional<int> timeoutMs = {},
                                       QList<QPair<QByteArray, QByteArray>> headers = {});
    // Fields are sent in the given order.
    QCoro::Task<HttpResponse> postForm(QUrl url, QList<QPair<QString, QString>> fields,
                                       std::optional<int> timeoutMs = {});
    // For requests that are safe to repeat: the body stays rewindable, so Qt
    // may send it again on a fresh connection when a kept-alive one closed.
    QCoro::Task<HttpResponse> postFormResendable(QUrl url, QList<QPair<QString, QString>> fields,
                                                 std::optional<int> timeoutMs = {});

    // Opens a connection to the URL's host (with TLS for https) for a request
    // that is about to follow, which then finds it ready. Nothing is sent; a
    // failure shows only when that request is made. A kept connection is used as is.
    void preconnect(const QUrl& url);

    // application/x-www-form-urlencoded body of the fields, in order.
    static QByteArray encodeForm(const QList<QPair<QString, QString>>& fields);

    // The signed-in user's access token, none when signed out.
    using AuthorizationProvider = std::function<std::optional<QString>()>;

    // Requests of this client without an Authorization header of their own
    // carry "Bearer <token>" while the provider has a token.
    void setAuthorizationProvider(AuthorizationProvider provider) { m_authorization = std::move(provider); }
    // The same for every client, limited to requests to the configured
    // backend (same scheme, host and port), so the token never reaches a
    // third party. The sign-in service installs it.
    static void setBackendAuthorizationProvider(AuthorizationProvider provider);

    QNetworkAccessManager* manager() const { return m_manager; }
    // For requests sent on manager() directly: they keep idle connections
    // open while running and restart the idle countdown when done.
    void requestStarted();
    void requestFinished();
    int maxPerHost() const { return m_maxPerHost; }
    int idleTimeoutMs() const { return m_idleTimeoutMs; }

private:
    struct HostSlots {
        int active = 0;
        QQueue<http_detail::SlotTicket*> waiting;
    };

    QCoro::Task<HttpResponse> send(QByteArray verb, QNetworkRequest request, QByteArray body,
                                   std::optional<int> timeoutMs, bool resendable = false);
    void releaseSlot(const QString& hostKey);

    QNetworkAccessManager* m_manager;
    int m_maxPerHost;
    int m_idleTimeoutMs;
    QHash<QString, HostSlots> m_hosts;
    QSet<QNetworkReply*> m_inFlight;
    int m_busy = 0;
    QTimer m_idleTimer;
    AuthorizationProvider m_authorization;
};

// A client with the backend's limits: 2 per host, 10 s idle.
std::unique_ptr<BoundedHttpClient> buildBoundedHttpClient();

// The configured backend base URL followed by `path` (which starts with "/").
QUrl backendUrl(const QString& path);

// For a reply envelope with "IsError" true: its "Error" text, or `fallback`
// when that is missing or empty. None when the reply is not an error.
std::optional<QString> envelopeError(const QJsonObject& reply, const QString& fallback);
