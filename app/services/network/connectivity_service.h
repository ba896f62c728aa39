#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class BoundedHttpClient;
class QTimer;
class DnsResolver;

// Why a dictation cannot start right now, as far as the network is concerned.
enum class ConnectionIssue { none, backendUnavailable, sonioxUnavailable };

struct ConnectionCheckResult {
    ConnectionIssue issue = ConnectionIssue::none;

    static const ConnectionCheckResult ok;
    static const ConnectionCheckResult backendUnavailable;
    static const ConnectionCheckResult sonioxUnavailable;
};

// Collaborators and time limits of the checks; empty members take the app's
// defaults, the times are the product's.
struct ConnectivitySetup {
    std::function<QString()> backendBaseUrl;    // default: configured
    std::function<QString()> speechServiceUrl;  // default: configured
    DnsResolver* dnsResolver = nullptr;         // default: DnsResolver::instance()
    int connectTimeoutMs = 5000;
    int responseTimeoutMs = 5000;
    int retryDelayMs = 250;
};

// Why one probe failed. Socket-level failures (name lookup, refused or
// unreachable, connection attempt timed out) are often passing after a network
// change and are worth a retry; the rest are not.
struct ProbeFailure {
    QString message;
    bool socketLevel = false;
};

// Cheap reachability probes of the backend and the speech service host before
// a dictation, so the user gets a clear message instead of a session that
// fails half-way.
class ConnectivityService {
public:
    static ConnectivityService& instance();

    explicit ConnectivityService(ConnectivitySetup setup = {});
    virtual ~ConnectivityService();
    ConnectivityService(const ConnectivityService&) = delete;
    ConnectivityService& operator=(const ConnectivityService&) = delete;

    // Backend first, then the speech host. Never fails.
    virtual QCoro::Task<ConnectionCheckResult> checkAll();

    // Drops pooled connections (called after the machine wakes).
    virtual void reset();

private:
    QCoro::Task<bool> _canReachHttp(QUrl url);
    QCoro::Task<bool> _canReachTcp();
    QCoro::Task<std::optional<ProbeFailure>> _tryHttpOnce(QUrl url);
    QCoro::Task<std::optional<ProbeFailure>> _tryTcpOnce(QString host, int port);
    static bool _isTransientDnsFailure(const ProbeFailure& failure) { return failure.socketLevel; }
    std::unique_ptr<BoundedHttpClient> _buildClient() const;
    BoundedHttpClient& _currentClient();
    DnsResolver& _dns() const;

    ConnectivitySetup _setup;
    std::unique_ptr<BoundedHttpClient> _client;
};
