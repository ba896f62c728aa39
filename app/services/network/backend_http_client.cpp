/*
 * Implements BoundedHttpClient, whose get and post variants all funnel into send(). send() first
 * takes one of a host's limited slots (keyed by scheme, host and port), queuing a SlotTicket when
 * all are busy. It then adds a bearer token when a provider applies, sends on the shared
 * QNetworkAccessManager, and waits within whatever time limit remains. releaseSlot hands a freed
 * slot straight to the oldest pending ticket, so the per-host count only drops when nobody is
 * waiting. requestStarted and requestFinished count running requests, and when that count reaches
 * zero an idle timer starts that clears Qt's connection cache. The destructor cancels waiting
 * tickets and aborts in-flight replies so suspended send() calls resume and throw.
 */
#include "app/services/network/backend_http_client.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <chrono>

#include "app/global/app_config.h"
#include "app/utils/one_shot_upload.h"

using namespace Qt::StringLiterals;

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        // This is a linear scan, and with duplicate headers the first match wins.
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

namespace http_detail {
void SlotTicket::settle(Outcome result) {
    // Only the first outcome sticks, so a deadline firing after a grant, or a grant after a
    // timeout, is ignored, and settled is emitted at most once.
    if (outcome != Outcome::Pending) return;
    outcome = result;
    deadline.stop();
    emit settled();
}
}  // namespace http_detail

using http_detail::SlotTicket;

namespace {

QString hostKeyOf(const QUrl& url) {
    return QStringLiteral("%1://%2:%3").arg(url.scheme(), url.host()).arg(url.port(-1));
}

QString timeoutMessage(const QUrl& url, int milliseconds) {
    return QStringLiteral("Request to %1 timed out after %2 ms").arg(url.toString()).arg(milliseconds);
}

QString closedMessage(const QUrl& url) {
    return QStringLiteral("Request to %1 cancelled: the HTTP client was closed").arg(url.toString());
}

std::unique_ptr<SlotTicket> makeTicket(std::optional<int> waitLimitMs) {
    auto ticket = std::make_unique<SlotTicket>();
    if (waitLimitMs) {
        ticket->deadline.setSingleShot(true);
        SlotTicket* raw = ticket.get();
        // The ticket is the context object, so the connection ends when the ticket is deleted.
        QObject::connect(&ticket->deadline, &QTimer::timeout, raw,
                         [raw] { raw->settle(SlotTicket::Outcome::TimedOut); });
        // Without a limit the ticket waits indefinitely. A negative limit is clamped to 0 and
        // times out on the next timer pass.
        ticket->deadline.start(std::max(0, *waitLimitMs));
    }
    return ticket;
}

BoundedHttpClient::AuthorizationProvider& backendAuthorization() {
    // This one provider is shared by every client and stays empty until
    // setBackendAuthorizationProvider installs one.
    static BoundedHttpClient::AuthorizationProvider provider;
    return provider;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

struct ReplyDeleter {
    // Deletion is deferred to the event loop instead of happening immediately.
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

}  // namespace

BoundedHttpClient::BoundedHttpClient(int maxPerHost, int idleTimeoutMs, QObject* parent)
    : QObject(parent),
      m_manager(new QNetworkAccessManager(this)),
      m_maxPerHost(std::max(1, maxPerHost)),
      m_idleTimeoutMs(idleTimeoutMs) {
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_manager->setTransferTimeout(0);
    m_idleTimer.setSingleShot(true);
    // Qt keeps finished connections open for minutes; drop them once nothing
    // has been sent for the idle time.
    connect(&m_idleTimer, &QTimer::timeout, m_manager, &QNetworkAccessManager::clearConnectionCache);
}

BoundedHttpClient::~BoundedHttpClient() {
    // Waiting calls fail instead of hanging; running ones are detached from the
    // manager (which goes away with us) and aborted, and fail the same way.
    for (HostSlots& host : m_hosts) {
        // Iterating a copy keeps the loop independent of anything that touches host.waiting while
        // tickets settle.
        const auto waiting = host.waiting;
        host.waiting.clear();
        for (SlotTicket* ticket : waiting) ticket->settle(SlotTicket::Outcome::Cancelled);
    }
    const auto inFlight = m_inFlight;
    m_inFlight.clear();
    for (QNetworkReply* reply : inFlight) {
        // Unparenting keeps the manager's destruction from deleting a reply that a suspended
        // send() still holds through its unique_ptr.
        reply->setParent(nullptr);
        reply->abort();
    }
}

void BoundedHttpClient::setBackendAuthorizationProvider(AuthorizationProvider provider) {
    backendAuthorization() = std::move(provider);
}

QCoro::Task<HttpResponse> BoundedHttpClient::getWithHeaders(QUrl url,
                                                            QList<QPair<QByteArray, QByteArray>> headers,
                                                            std::optional<int> timeoutMs) {
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    // An Authorization header passed here stops send() from adding the provider's token.
    co_return co_await send("GET"_ba, request, QByteArray(), timeoutMs);
}

QCoro::Task<HttpResponse> BoundedHttpClient::get(QUrl url, std::optional<int> timeoutMs) {
    co_return co_await send("GET"_ba, QNetworkRequest(url), QByteArray(), timeoutMs);
}

QCoro::Task<HttpResponse> BoundedHttpClient::postJson(QUrl url, QJsonObject body,
                                                      std::optional<int> timeoutMs,
                                                      QList<QPair<QByteArray, QByteArray>> headers) {
    QNetworkRequest request(url);
    // This is set before the caller's headers, so a Content-Type in `headers` overwrites it.
    request.setRawHeader("Content-Type"_ba, "application/json; charset=utf-8"_ba);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    co_return co_await send("POST"_ba, request, QJsonDocument(body).toJson(QJsonDocument::Compact),
                            timeoutMs);
}

QCoro::Task<HttpResponse> BoundedHttpClient::postForm(QUrl url, QList<QPair<QString, QString>> fields,
                                                      std::optional<int> timeoutMs) {
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type"_ba, "application/x-www-form-urlencoded; charset=utf-8"_ba);
    co_return co_await send("POST"_ba, request, encodeForm(fields), timeoutMs);
}

QCoro::Task<HttpResponse> BoundedHttpClient::postFormResendable(QUrl url,
                                                                QList<QPair<QString, QString>> fields,
                                                                std::optional<int> timeoutMs) {
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type"_ba, "application/x-www-form-urlencoded; charset=utf-8"_ba);
    // resendable routes the request through sendCustomRequest instead of sendOnce.
    co_return co_await send("POST"_ba, request, encodeForm(fields), timeoutMs, true);
}

QByteArray BoundedHttpClient::encodeForm(const QList<QPair<QString, QString>>& fields) {
    // Everything but the unreserved characters is escaped, so "+", "&" and "="
    // inside a value cannot change the meaning of the body.
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        // For example, the name "a b" with the value "x&y=1" encodes as "a%20b=x%26y%3D1". An
        // empty list gives an empty body.
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

QCoro::Task<HttpResponse> BoundedHttpClient::send(QByteArray verb, QNetworkRequest request, QByteArray body,
                                                  std::optional<int> timeoutMs, bool resendable) {
    // self becomes null if the client is destroyed while this coroutine is suspended, and then no
    // member may be touched.
    QPointer<BoundedHttpClient> self(this);
    QElapsedTimer clock;
    clock.start();
    const QUrl url = request.url();
    const QString hostKey = hostKeyOf(url);

    // Wait for one of the host's slots; a released slot is handed over directly.
    if (m_hosts[hostKey].active >= m_maxPerHost) {
        std::unique_ptr<SlotTicket> ticket = makeTicket(timeoutMs);
        m_hosts[hostKey].waiting.enqueue(ticket.get());
        // A Granted ticket inherits the releasing request's slot, so `active` is not incremented
        // on this path.
        co_await qCoro(ticket.get(), &SlotTicket::settled);
        if (!self || ticket->outcome == SlotTicket::Outcome::Cancelled)
            throw HttpNetworkError(closedMessage(url));
        if (ticket->outcome == SlotTicket::Outcome::TimedOut) {
            // The ticket may still be queued, and it is deleted when this throw unwinds, so it
            // must leave the queue first.
            m_hosts[hostKey].waiting.removeAll(ticket.get());
            throw HttpTimeoutError(timeoutMessage(url, *timeoutMs));
        }
    } else {
        ++m_hosts[hostKey].active;
    }

    std::optional<int> remainingMs;
    if (timeoutMs) {
        // Time spent queuing is deducted, so a 90000 ms limit after 2000 ms of waiting leaves
        // 88000 ms for the request.
        remainingMs = *timeoutMs - int(clock.elapsed());
        if (*remainingMs <= 0) {
            // The held slot is released before throwing, or the host would stay one slot short.
            releaseSlot(hostKey);
            throw HttpTimeoutError(timeoutMessage(url, *timeoutMs));
        }
    }

    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!request.hasRawHeader("Authorization"_ba)) {
        std::optional<QString> token;
        // The client's own provider takes precedence and applies to every URL, while the shared
        // one applies only to the backend's origin. An empty token adds no header.
        if (m_authorization) {
            token = m_authorization();
        } else if (backendAuthorization() && sameOrigin(url, QUrl(AppConfig::backendBaseUrl()))) {
            token = backendAuthorization()();
        }
        if (token && !token->isEmpty())
            request.setRawHeader("Authorization"_ba, "Bearer "_ba + token->toUtf8());
    }
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        verb == "POST"_ba && !resendable ? sendOnce(*m_manager, request, verb, body)
                                         : m_manager->sendCustomRequest(request, verb, body));
    // Registering the reply lets the destructor abort it.
    m_inFlight.insert(reply.get());
    requestStarted();

    const bool finished =
        co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(remainingMs.value_or(-1)));
    if (!self) throw HttpNetworkError(closedMessage(url));
    m_inFlight.remove(reply.get());
    // A timeout is counted as such even when no limit was given.
    if (!finished || !reply->isFinished()) {
        reply->abort();
        requestFinished();
        releaseSlot(hostKey);
        throw HttpTimeoutError(timeoutMessage(url, *timeoutMs));
    }
    // Bookkeeping finishes before the reply is read, and releasing the slot may immediately resume
    // a waiting request.
    requestFinished();
    releaseSlot(hostKey);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP response arrived. Any status that did arrive, including 4xx and 5xx,
    // is returned as a response.
    if (!status.isValid()) throw HttpNetworkError(reply->errorString());
    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    response.headers = reply->rawHeaderPairs();
    co_return response;
}

void BoundedHttpClient::preconnect(const QUrl& url) {
    if (url.scheme() == u"https"_s) {
        // Offered as Qt offers it for a request (HTTP/2 or 1.1): a connection
        // opened for HTTP/1.1 only is pooled apart and the request would not find it.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setAllowedNextProtocols(
            {QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1});
        // The port defaults to 443 for https and to 80 otherwise.
        m_manager->connectToHostEncrypted(url.host(), quint16(url.port(443)), tls);
    } else {
        m_manager->connectToHost(url.host(), quint16(url.port(80)));
    }
    // Unused, it goes with the other idle connections.
    if (m_busy == 0 && m_idleTimeoutMs >= 0) m_idleTimer.start(m_idleTimeoutMs);
}

void BoundedHttpClient::releaseSlot(const QString& hostKey) {
    HostSlots& host = m_hosts[hostKey];
    while (!host.waiting.isEmpty()) {
        SlotTicket* next = host.waiting.dequeue();
        // Tickets that already timed out or were cancelled are dropped, and the next one is tried.
        if (next->outcome != SlotTicket::Outcome::Pending) continue;
        next->settle(SlotTicket::Outcome::Granted);  // the slot passes on; `active` stays
        return;
    }
    // The last holder leaving with an empty queue removes the entry, so m_hosts holds only hosts
    // in use.
    if (--host.active <= 0) m_hosts.remove(hostKey);
}

void BoundedHttpClient::requestStarted() {
    ++m_busy;
    // The idle countdown is stopped while any request runs.
    m_idleTimer.stop();
}

void BoundedHttpClient::requestFinished() {
    // A negative idle timeout never starts the timer, so cached connections are never cleared.
    if (--m_busy == 0 && m_idleTimeoutMs >= 0) m_idleTimer.start(m_idleTimeoutMs);
}

std::unique_ptr<BoundedHttpClient> buildBoundedHttpClient() {
    return std::make_unique<BoundedHttpClient>(2, 10000);
}

QUrl backendUrl(const QString& path) {
    return QUrl(AppConfig::backendBaseUrl() + path);
}

std::optional<QString> envelopeError(const QJsonObject& reply, const QString& fallback) {
    // A missing or non-boolean IsError counts as not an error.
    if (!reply.value(QStringLiteral("IsError")).toBool(false)) return std::nullopt;
    const QString message = reply.value(QStringLiteral("Error")).toString();
    // For example, {"IsError":true} with the fallback "Failed" gives "Failed".
    return message.isEmpty() ? fallback : message;
}
