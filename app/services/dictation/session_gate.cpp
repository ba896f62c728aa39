#include "app/services/dictation/session_gate.h"

#include <QCoroSignal>
#include <chrono>

void SessionGate::leave() {
    if (m_running > 0 && --m_running == 0) emit idle();
}

QCoro::Task<bool> SessionGate::waitIdle(int limitMs) {
    if (isIdle()) co_return true;
    auto result = co_await qCoro(this, &SessionGate::idle, std::chrono::milliseconds(limitMs));
    co_return result.has_value() || isIdle();
}
