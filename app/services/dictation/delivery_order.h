#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <optional>

// Dictations hand their text to the host in the order they started, however
// long each one's last words take: a session waits for its turn, and the
// sessions before it leave the queue once their text is out.
class DeliveryOrder : public QObject {
    Q_OBJECT
public:
    void open(quint64 session);
    // Done delivering (or nothing to deliver): the next session's turn.
    void close(quint64 session);
    // True for the oldest open session, and for one that is not open.
    bool isTurn(quint64 session) const;
    std::optional<quint64> front() const;
    // Until isTurn(session); bounded, so a session stuck before it cannot hold the text back for ever.
    QCoro::Task<> waitTurn(quint64 session, int limitMs = 120000);

signals:
    void advanced();

private:
    QList<quint64> m_open;
};
