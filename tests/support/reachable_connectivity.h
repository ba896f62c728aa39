#pragma once

#include "app/services/network/connectivity_service.h"

namespace testsupport {

// A reachability check that always finds the services up (the peers are local).
class ReachableConnectivity : public ConnectivityService {
public:
    QCoro::Task<ConnectionCheckResult> checkAll() override {
        co_return ConnectionCheckResult{ConnectionIssue::none};
    }
    void reset() override {}
};

}  // namespace testsupport
