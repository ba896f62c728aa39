#pragma once

#include <QCoroTask>

// Why a dictation cannot start right now, as far as the network is concerned.
enum class ConnectionIssue { none, backendUnavailable, sonioxUnavailable };

struct ConnectionCheckResult {
    ConnectionIssue issue = ConnectionIssue::none;
};

// Reachability of the backend and the speech service before a dictation.
class ConnectivityService {
public:
    static ConnectivityService& instance();

    ConnectivityService() = default;
    virtual ~ConnectivityService() = default;
    ConnectivityService(const ConnectivityService&) = delete;
    ConnectivityService& operator=(const ConnectivityService&) = delete;

    // Never fails. Until the probes exist every check passes, so the dictation's
    // own connection attempts are what report an unreachable service.
    virtual QCoro::Task<ConnectionCheckResult> checkAll();

    // Drops pooled connections (called after the machine wakes).
    virtual void reset();
};
