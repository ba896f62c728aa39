/*
 * The timer and trigger both call settle, which records only the first outcome and stops the
 * timer; wait returns at once when already settled.
 */
#include "app/utils/one_shot_wait.h"

#include <QCoroSignal>

OneShotWait::OneShotWait(int limitMs) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { settle(false); });
    m_timer.start(std::max(0, limitMs));
}

void OneShotWait::settle(bool triggered) {
    if (m_settled) return;
    m_settled = true;
    m_triggered = triggered;
    m_timer.stop();
    emit settled();
}

QCoro::Task<bool> OneShotWait::wait() {
    if (!m_settled) co_await qCoro(this, &OneShotWait::settled);
    co_return m_triggered;
}
