#pragma once

#include <QCoroTask>

#include "app/services/network/connectivity_service.h"

// Checks that the backend and the speech service are reachable, waiting at
// most `limitMs`. A check still running then counts as the speech service
// being unreachable; its late answer is ignored.
QCoro::Task<ConnectionIssue> checkConnectionWithin(ConnectivityService& connectivity, int limitMs);
