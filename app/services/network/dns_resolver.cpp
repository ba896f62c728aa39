/*
 * Resolves a host name for the connectivity checks in stages. An address literal comes back
 * unchanged. Otherwise the system lookup is awaited for at most systemLookupTimeoutMs, then a
 * DNS-over-HTTPS query is sent through a lazily built BoundedHttpClient, and last the cached
 * answer is used, fresh or expired. Each system or DoH answer goes into _cache with an expiry of
 * cacheLifetimeMs from _now(). reset() bumps _resets, clears the cache, aborts the DoH replies
 * listed in _inFlight and replaces the client; resolve() compares _resets across its DoH await to
 * drop a cache entry it read before a reset.
 */
#include "app/services/network/dns_resolver.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QDebug>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <stdexcept>

#include "app/global/app_config.h"
#include "app/services/network/backend_http_client.h"

using namespace Qt::StringLiterals;

namespace {

// Thrown by _resolveViaDoh for a timeout, a reply without an HTTP status, or a body that is not
// JSON; resolve() catches it as std::exception and logs its message.
class DnsLookupError : public std::runtime_error {
public:
    explicit DnsLookupError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Lets a unique_ptr own a QNetworkReply while deleting it through deleteLater instead of delete; a
// null pointer is ignored.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};

}  // namespace

namespace dns_detail {
// Receives one system lookup's answer; `answered` fires at most once.
class LookupWaiter : public QObject {
    Q_OBJECT
public:
    bool done = false;
    QHostInfo info;
    // The done flag turns a second delivery into a no-op, and resolve() also reads it to skip the
    // wait when the answer came before the await.
    void deliver(const QHostInfo& result) {
        if (done) return;
        done = true;
        info = result;
        emit answered();
    }
signals:
    void answered();
};
}  // namespace dns_detail

using dns_detail::LookupWaiter;

// A function-local static: one shared resolver with the default setup, built on the first call.
DnsResolver& DnsResolver::instance() {
    static DnsResolver resolver;
    return resolver;
}

DnsResolver::DnsResolver(DnsResolverSetup setup) : _setup(std::move(setup)) {}

DnsResolver::~DnsResolver() = default;

std::unique_ptr<BoundedHttpClient> DnsResolver::_buildClient() const {
    // One connection to the resolver, dropped after 10 s idle.
    return std::make_unique<BoundedHttpClient>(1, 10000);
}

// Built on first use; reset() replaces it with a new one at once.
BoundedHttpClient& DnsResolver::_currentClient() {
    if (!_client) _client = _buildClient();
    return *_client;
}

// The injected clock when set, else the wall clock; every expiry is computed and compared with it.
QDateTime DnsResolver::_now() const {
    return _setup.now ? _setup.now() : QDateTime::currentDateTime();
}

bool DnsResolver::_looksLikeIp(const QString& host) {
    QHostAddress address;
    return address.setAddress(host);
}

std::optional<QHostAddress> DnsResolver::preferredAddress(const QList<QHostAddress>& addresses) {
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) return address;
    }
    if (addresses.isEmpty()) return std::nullopt;
    return addresses.first();
}

// Overwrites any earlier entry for the host; with the default five-minute lifetime the entry
// expires 300000 ms after now.
void DnsResolver::_remember(const QString& host, const QString& address) {
    _cache.insert(host, _CacheEntry{address, _now().addMSecs(_setup.cacheLifetimeMs)});
}

QCoro::Task<std::optional<QString>> DnsResolver::resolve(QString host) {
    if (_looksLikeIp(host)) co_return std::optional<QString>(host);

    // The system's resolver, bounded: a stuck lookup is abandoned.
    std::optional<QString> systemFailure;
    {
        // The waiter is the lookup's context object, so destroying it at the end of this block
        // keeps a late answer from reaching it after the lookup is abandoned.
        auto waiter = std::make_unique<LookupWaiter>();
        LookupWaiter* raw = waiter.get();
        const int lookupId =
            QHostInfo::lookupHost(host, raw, [raw](const QHostInfo& info) { raw->deliver(info); });
        if (!raw->done) {
            // The timed qCoro wait yields an empty result on timeout, and the pending system
            // lookup is then aborted by its id.
            const auto answered = co_await qCoro(raw, &LookupWaiter::answered,
                                                 std::chrono::milliseconds(_setup.systemLookupTimeoutMs));
            if (!answered) QHostInfo::abortHostLookup(lookupId);
        }
        // A lookup with no error but no addresses sets no systemFailure, so DoH is tried without a
        // log line.
        if (!raw->done) {
            systemFailure = u"timed out after %1 ms"_s.arg(_setup.systemLookupTimeoutMs);
        } else if (raw->info.error() != QHostInfo::NoError) {
            systemFailure = raw->info.errorString();
        } else if (const std::optional<QHostAddress> address = preferredAddress(raw->info.addresses())) {
            const QString text = address->toString();
            _remember(host, text);
            co_return std::optional<QString>(text);
        }
    }
    if (systemFailure)
        qDebug().noquote() << u"🧭 dns: OS lookup for %1 failed (%2) — trying DoH"_s.arg(host,
                                                                                             *systemFailure);

    // Freshness is judged now, before the DoH query can replace the entry.
    std::optional<_CacheEntry> cached =
        _cache.contains(host) ? std::optional<_CacheEntry>(_cache.value(host)) : std::nullopt;
    // Example: an entry remembered at time t is fresh only while now is strictly before t + 300000
    // ms.
    const bool cachedFresh = cached && cached->expiresAt > _now();
    // A snapshot of the reset counter, so a reset() during the DoH await is noticed afterwards.
    const quint64 resetsBefore = _resets;

    std::optional<QString> dohFailure;
    try {
        const std::optional<QString> ip = co_await _resolveViaDoh(host);
        // A DoH answer is cached and returned; an empty result (non-200 status, no usable A
        // record) falls through to the cache without a log line.
        if (ip) {
            _remember(host, *ip);
            qDebug().noquote() << u"✅ dns: resolved %1 via DoH → %2"_s.arg(host, *ip);
            co_return std::optional<QString>(*ip);
        }
    } catch (const std::exception& e) {
        dohFailure = QString::fromUtf8(e.what());
    }
    if (dohFailure) qDebug().noquote() << u"❌ dns: DoH for %1 threw: %2"_s.arg(host, *dohFailure);
    // The entry read before a reset belongs to the network we left.
    if (_resets != resetsBefore) cached.reset();

    // A fresh entry wins over an expired one; with neither, or after a reset during the query, the
    // result is none.
    if (cached && cachedFresh) {
        qDebug().noquote() << u"🧭 dns: using cached IP %1 for %2 (DoH also failed)"_s.arg(cached->address,
                                                                                             host);
        co_return std::optional<QString>(cached->address);
    }
    if (cached) {
        qDebug().noquote() << u"🧭 dns: using EXPIRED cached IP %1 for %2 (last resort)"_s.arg(
            cached->address, host);
        co_return std::optional<QString>(cached->address);
    }
    co_return std::nullopt;
}

// Sends a JSON-form DoH query for A records, with the host percent-encoded. It returns the first A
// record's data, throws DnsLookupError on a timeout, a missing status or a non-JSON body, and
// returns none for a non-200 status or no usable answer.
QCoro::Task<std::optional<QString>> DnsResolver::_resolveViaDoh(QString host) {
    const QString base = _setup.dohBaseUrl ? _setup.dohBaseUrl() : AppConfig::dohResolverUrl();
    const QUrl url(base + u"/dns-query?type=A&name="_s + QString::fromLatin1(QUrl::toPercentEncoding(host)));
    QNetworkRequest request(url);
    request.setRawHeader("Accept"_ba, "application/dns-json"_ba);

    // A reset during the query replaces the client; only the one we used is told.
    QPointer<BoundedHttpClient> client(&_currentClient());
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(client->manager()->get(request));
    // Listed so reset() can abort it; it is removed after the wait whatever the outcome.
    _inFlight.append(QPointer<QNetworkReply>(reply.get()));
    client->requestStarted();
    const bool finished =
        co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(_setup.dohTimeoutMs));
    _inFlight.removeAll(QPointer<QNetworkReply>(reply.get()));
    if (client) client->requestFinished();
    // On a timeout the reply is aborted before the throw, and the deleter disposes of it later.
    if (!finished || !reply->isFinished()) {
        reply->abort();
        throw DnsLookupError(u"no answer within %1 ms"_s.arg(_setup.dohTimeoutMs));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply aborted before any response has no status, so this throws with the reply's error
    // text.
    if (!status.isValid()) throw DnsLookupError(reply->errorString());
    if (status.toInt() != 200) {
        qDebug().noquote() << u"❌ dns: DoH returned HTTP %1 for %2"_s.arg(status.toInt()).arg(host);
        co_return std::nullopt;
    }
    const QByteArray body = reply->readAll();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw DnsLookupError(u"DoH reply is not JSON: %1"_s.arg(parseError.errorString()));
    if (!document.isObject()) co_return std::nullopt;
    const QJsonValue answers = document.object().value(u"Answer"_s);
    if (!answers.isArray()) co_return std::nullopt;
    for (const QJsonValue& element : answers.toArray()) {
        if (!element.isObject()) continue;
        const QJsonObject record = element.toObject();
        const QJsonValue type = record.value(u"type"_s);
        // Only records of type 1 (A) count; non-objects, other types and empty data are skipped,
        // and non-string data is converted through QVariant.
        if (!type.isDouble() || type.toDouble() != 1) continue;
        const QJsonValue data = record.value(u"data"_s);
        const QString text = data.isString() ? data.toString() : data.toVariant().toString();
        if (!text.isEmpty()) co_return std::optional<QString>(text);
    }
    co_return std::nullopt;
}

// The counter goes up first, so any lookup suspended in its DoH query drops the cache entry it
// read before this call.
void DnsResolver::reset() {
    ++_resets;
    _cache.clear();
    // Running queries fail now (their reply outlives the client being closed).
    const QList<QPointer<QNetworkReply>> running = _inFlight;
    _inFlight.clear();
    for (const QPointer<QNetworkReply>& reply : running) {
        if (!reply) continue;
        // Removing the parent leaves the reply's lifetime to the unique_ptr in _resolveViaDoh
        // alone.
        reply->setParent(nullptr);
        reply->abort();
    }
    try {
        // Deleting the client aborts a running query, which then fails.
        _client.reset();
    } catch (const std::exception& e) {
        qDebug().noquote() << u"🧭 dns: client.close() during reset threw: %1"_s.arg(
            QString::fromUtf8(e.what()));
    }
    // The replacement is built right away rather than on the next query.
    _client = _buildClient();
    qDebug().noquote() << u"🧭 dns: cache cleared + DoH client reset (post-wake)"_s;
}

#include "dns_resolver.moc"
