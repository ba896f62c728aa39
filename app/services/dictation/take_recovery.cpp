/*
 * Retries a recorded take by replaying its audio through a fresh TranscriptionService. Each round
 * first waits until the service is reachable, polling every pollMs, and gives up after
 * outageLimitMs without it. When reachable, it runs one full capture fed by a TakeReplayRecorder
 * and returns the text if the run was clean. Failed attempts are spaced by backoffMs, whose length
 * also sets how many attempts there are.
 */
#include "app/services/dictation/take_recovery.h"

#include <QDebug>
#include <QElapsedTimer>

#include "app/services/dictation/take_replay_recorder.h"
#include "app/services/dictation/transcription_service.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<QString>> recoverTakeText(QByteArray audio, TakeRecoveryPlan plan) {
    // One attempt more than there are delays: e.g. delays {1000, 5000} allow three attempts, with
    // no wait after the last.
    const int attempts = int(plan.backoffMs.size()) + 1;
    int attempt = 0;
    QElapsedTimer away;
    away.start();
    while (true) {
        const bool reachable = co_await plan.reachable();
        if (!reachable) {
            // Measured from the start, or from the end of the last backoff.
            if (away.elapsed() >= plan.outageLimitMs) {
                qWarning().noquote()
                    << u"♻️ The service stayed away; the take waits for the next start"_s;
                co_return std::nullopt;
            }
            co_await delay(plan.pollMs);
            continue;
        }
        ++attempt;
        std::shared_ptr<TranscriptionService> client = plan.newClient();
        if (!client) co_return std::nullopt;  // nobody left to deliver to
        client->useRecorder(std::make_unique<TakeReplayRecorder>(audio));
        client->reportedSeconds = plan.reportedSeconds;
        std::optional<QString> failure;
        try {
            co_await client->beginCapture();
            co_await client->start(plan.subId);
        } catch (const std::exception& e) {
            failure = errorText(e);
        }
        // Stopped and disposed even when starting threw, so each client is torn down before the
        // next one.
        co_await client->stop();
        const StreamProblem problem = client->problem();
        const QString text = client->text();
        co_await client->dispose();
        if (!failure && problem == StreamProblem::none) {
            qDebug().noquote() << u"♻️ Take transcribed again on attempt %1"_s.arg(attempt);
            co_return text;
        }
        qWarning().noquote() << u"♻️ Take retry %1/%2 failed: %3"_s.arg(attempt).arg(attempts).arg(
            failure.value_or(u"stream problem %1"_s.arg(int(problem))));
        if (attempt >= attempts) co_return std::nullopt;
        co_await delay(plan.backoffMs[attempt - 1]);
        // Restarted so that the next attempt gets a full outage window.
        away.restart();
    }
}
