/*
 * Holds the shared ConnectivityService; checkAll answers ConnectionIssue::none at once, and reset
 * does nothing.
 */
#include "app/services/connectivity_service.h"

ConnectivityService& ConnectivityService::instance() {
    static ConnectivityService service;
    return service;
}

QCoro::Task<ConnectionCheckResult> ConnectivityService::checkAll() {
    co_return ConnectionCheckResult{};
}

void ConnectivityService::reset() {}
