#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

#include "server/backend_api.h"

// The backend API on a thread of its own with its own store connection, so a
// slow database (a network one, a lock held elsewhere) holds up the requests
// that need it, never the event loop: sockets, deadlines and speech streams
// go on. One thread, so requests reach the database one at a time, in the
// order they were handed over; what waits is bounded by the HTTP limits
// (answers owed per connection, connections).
class ApiWorker : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(ApiReply)>;

    ApiWorker(QString storeLocation, int speechKeyTtlSeconds, qint64 monthlyAllowanceSeconds,
              QObject* parent = nullptr);
    ~ApiWorker() override;

    // Connects the worker's store; throws StoreError.
    void start();
    // `done` runs on this object's thread, unless this object is gone by then.
    void handle(ApiRequest request, QString subject, Done done);

private:
    struct State;

    QString m_location;
    int m_ttlSeconds;
    qint64 m_allowance;
    QThread m_thread;
    QObject* m_context = nullptr;  // lives on m_thread
    std::shared_ptr<State> m_state;
};
