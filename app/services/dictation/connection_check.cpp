#include "app/services/dictation/connection_check.h"

#include <QCoroTimer>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "app/services/dictation/dictation_log.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;

namespace {

// The outcome of a reachability check that may finish after its caller stopped waiting.
struct CheckRace {
    std::optional<ConnectionIssue> issue;
    QPointer<QTimer> wake;
};

QCoro::Task<> awaitCheck(QCoro::Task<ConnectionCheckResult> check, std::shared_ptr<CheckRace> race) {
    const ConnectionCheckResult result = co_await std::move(check);
    race->issue = result.issue;
    if (race->wake) race->wake->start(0);
}

}  // namespace

QCoro::Task<ConnectionIssue> checkConnectionWithin(ConnectivityService& connectivity, int limitMs) {
    auto race = std::make_shared<CheckRace>();
    QTimer deadline;
    deadline.setSingleShot(true);
    race->wake = &deadline;
    deadline.start(limitMs);

    // The check is not cancelled when the limit passes; its late answer lands in `race` and is ignored.
    runDetached(awaitCheck(connectivity.checkAll(), race), u"connectivity check"_s);
    if (!race->issue) {
        co_await deadline;
    }
    if (race->issue) co_return *race->issue;

    dictation_detail::log(u"⚠️ connectivity: checkAll exceeded %1s — assuming sonioxUnavailable"_s.arg(
        QString::number(limitMs / 1000.0)));
    co_return ConnectionIssue::sonioxUnavailable;
}
