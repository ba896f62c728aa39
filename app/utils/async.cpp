/*
 * Coroutine helpers over QCoro. guarded() awaits a task and logs any exception under a label,
 * which runDetached() uses for work nobody awaits. failureOf() turns a std::exception into its
 * text, and delay() waits on a single-shot QTimer.
 */
#include "app/utils/async.h"

#include <QCoroTimer>
#include <QDebug>
#include <QTimer>
#include <exception>

namespace {

QCoro::Task<> guarded(QCoro::Task<> task, QString what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qWarning().noquote() << QStringLiteral("❌ %1 failed: %2").arg(what, QString::fromUtf8(e.what()));
    } catch (...) {
        // Exceptions not derived from std::exception are logged without a message.
        qWarning().noquote() << QStringLiteral("❌ %1 failed").arg(what);
    }
}

}  // namespace

void runDetached(QCoro::Task<> task, QString what) {
    // Dropping the returned task is fine: the coroutine finishes and frees itself.
    auto detached = guarded(std::move(task), std::move(what));
    Q_UNUSED(detached);
}

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// Only std::exception is caught; anything else propagates to the awaiting caller.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        co_return errorText(e);
    }
    co_return std::nullopt;
}

QCoro::Task<> delay(int milliseconds) {
    return delay(milliseconds, nullptr);
}

QCoro::Task<> delay(int milliseconds, const QObject* context) {
    QTimer timer;
    timer.setSingleShot(true);
    // Restarting with 0 ends the wait on the next turn; the timer, living in the coroutine frame,
    // is the connection's context, so the connection ends with it.
    if (context) QObject::connect(context, &QObject::destroyed, &timer, [&timer] { timer.start(0); });
    timer.start(milliseconds);
    co_await timer;
}
