/*
 * Counts stops in flight; leave never goes below zero and signals idle on reaching zero.
 */
#include "app/services/dictation/session_gate.h"

#include "app/utils/one_shot_wait.h"

void SessionGate::leave() {
    if (m_running > 0 && --m_running == 0) emit idle();
}

QCoro::Task<bool> SessionGate::waitIdle(int limitMs) {
    if (isIdle()) co_return true;
    OneShotWait waiter(limitMs);
    connect(this, &SessionGate::idle, &waiter, &OneShotWait::trigger);
    const bool idle = co_await waiter.wait();
    // Rechecking covers reaching zero just as the limit expires.
    co_return idle || isIdle();
}
