/*
 * Keeps the open sessions in start order. close removes one and emits advanced only when it was at
 * the front, which wakes each waitTurn loop to check its turn again.
 */
#include "app/services/dictation/delivery_order.h"

#include <QElapsedTimer>
#include <QPointer>

#include "app/services/dictation/dictation_log.h"
#include "app/utils/one_shot_wait.h"

void DeliveryOrder::open(quint64 session) {
    // Opening a session twice keeps its first position.
    if (!m_open.contains(session)) m_open.append(session);
}

void DeliveryOrder::close(quint64 session) {
    const bool wasFront = !m_open.isEmpty() && m_open.first() == session;
    m_open.removeAll(session);
    if (wasFront) emit advanced();
}

bool DeliveryOrder::isTurn(quint64 session) const {
    return !m_open.contains(session) || m_open.first() == session;
}

std::optional<quint64> DeliveryOrder::front() const {
    if (m_open.isEmpty()) return std::nullopt;
    return m_open.first();
}

QCoro::Task<> DeliveryOrder::waitTurn(quint64 session, int limitMs) {
    // The controller may go away while a stop waits here.
    const QPointer<DeliveryOrder> self(this);
    QElapsedTimer waited;
    waited.start();
    while (!isTurn(session)) {
        const qint64 left = limitMs - waited.elapsed();
        if (left <= 0) {
            dictation_detail::log(
                QStringLiteral("⚠️ An earlier dictation is still not delivered — delivering this one"));
            // On timeout the session drops itself from the queue, so isTurn becomes true for it.
            // advanced is not emitted, because the session was not at the front.
            m_open.removeAll(session);
            co_return;
        }
        // Waits for advanced or for the time that is left, then loops to check again, since an
        // advance may have let a different session through.
        OneShotWait waiter{int(left)};
        connect(this, &DeliveryOrder::advanced, &waiter, &OneShotWait::trigger);
        co_await waiter.wait();
        if (!self) co_return;
    }
}
