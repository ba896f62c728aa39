#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class BoundedHttpClient;
class QNetworkReply;
class QTimer;

// Collaborators and time limits of the resolver; empty members take the app's
// defaults, the times are the product's.
struct DnsResolverSetup {
    // "https://<ip literal>[:port]" of the DNS-over-HTTPS resolver; default: configured.
    std::function<QString()> dohBaseUrl;
    // Current time, for the cache expiry.
    std::function<QDateTime()> now;
    int systemLookupTimeoutMs = 3000;
    // One bound for the DoH query's connection and response head.
    int dohTimeoutMs = 10000;
    int cacheLifetimeMs = 5 * 60 * 1000;
};

// Fallback name resolution for the connectivity checks, for when the system's
// resolver is failing (typically just after the network changes or a wake):
// the system first, then DNS-over-HTTPS, then a remembered answer. Its state
// is dropped after the machine wakes.
class DnsResolver {
public:
    static DnsResolver& instance();

    explicit DnsResolver(DnsResolverSetup setup = {});
    virtual ~DnsResolver();
    DnsResolver(const DnsResolver&) = delete;
    DnsResolver& operator=(const DnsResolver&) = delete;

    // An IPv4 address text for `host` (an IPv6 one when the system knows only
    // those), the host itself when it is an address, or none. Never fails.
    virtual QCoro::Task<std::optional<QString>> resolve(QString host);

    // Forgets every remembered answer and the resolver's connections.
    virtual void reset();

    // The address a system lookup answers with: the first IPv4 one, else the first.
    static std::optional<QHostAddress> preferredAddress(const QList<QHostAddress>& addresses);

private:
    struct _CacheEntry {
        QString address;
        QDateTime expiresAt;
    };

    QCoro::Task<std::optional<QString>> _resolveViaDoh(QString host);
    static bool _looksLikeIp(const QString& host);
    std::unique_ptr<BoundedHttpClient> _buildClient() const;
    BoundedHttpClient& _currentClient();
    QDateTime _now() const;
    void _remember(const QString& host, const QString& address);

    DnsResolverSetup _setup;
    QHash<QString, _CacheEntry> _cache;
    std::unique_ptr<BoundedHttpClient> _client;
    // DoH queries under way, failed by reset().
    QList<QPointer<QNetworkReply>> _inFlight;
    // Counts reset() calls, so a lookup running across one drops what it read before.
    quint64 _resets = 0;
};
