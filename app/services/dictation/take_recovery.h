#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class TranscriptionService;

// How a kept take is transcribed again.
struct TakeRecoveryPlan {
    // A new streaming client, set up as a live dictation's (language, terms); null ends the recovery.
    std::function<std::shared_ptr<TranscriptionService>()> newClient;
    // Whether the services answer now.
    std::function<QCoro::Task<bool>()> reachable;
    // While the service does not answer it is asked again this often, for at most outageLimitMs.
    int pollMs = 2000;
    int outageLimitMs = 600000;
    // Waits after a failed attempt; one attempt more than entries.
    QList<int> backoffMs;
    QString subId;
    // Usage reported for the retry: 0 when the failed stream counted the take already.
    qint64 reportedSeconds = 0;
};

// Sends a take's audio to the speech service on a fresh connection (fresh key)
// as soon as the service answers, until one stream ends cleanly; its whole text
// then, or nothing once every attempt failed or the outage outlasted its limit. Each attempt has its own
// client: a late reply of an earlier one can never add to the text.
QCoro::Task<std::optional<QString>> recoverTakeText(QByteArray audio, TakeRecoveryPlan plan);
