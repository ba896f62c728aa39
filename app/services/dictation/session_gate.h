#pragma once

#include <QCoroTask>
#include <QObject>

// Counts the stops still finishing, so that a new start can wait for them
// instead of running into a streaming client that is still busy.
class SessionGate : public QObject {
    Q_OBJECT
public:
    void enter() { ++m_running; }
    void leave();
    bool isIdle() const { return m_running == 0; }
    // Waits until no stop is running, at most `limitMs`; true when idle.
    QCoro::Task<bool> waitIdle(int limitMs);

signals:
    void idle();

private:
    int m_running = 0;
};
