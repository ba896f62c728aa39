#pragma once

#include <QCoroTask>
#include <QObject>
#include <QTimer>

// Waits for the first of a trigger or a time limit.
//
// Awaiting a Qt signal directly with QCoro resumes the coroutine from a queued
// call per emission, and a second emission then reaches a finished await. This
// settles exactly once, however often it is triggered.
class OneShotWait : public QObject {
    Q_OBJECT
public:
    explicit OneShotWait(int limitMs);

    // Settles the wait as triggered (no effect once settled).
    void trigger() { settle(true); }
    // True when triggered, false when the limit passed first.
    QCoro::Task<bool> wait();

signals:
    void settled();

private:
    void settle(bool triggered);

    QTimer m_timer;
    bool m_settled = false;
    bool m_triggered = false;
};
