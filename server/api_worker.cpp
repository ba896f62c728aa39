/*
 * Runs BackendApi on a dedicated thread. start builds the store, speech keys and API inside a
 * context object that lives on that thread, and it blocks until they are built. handle queues each
 * request onto that thread and posts the reply back to this object's thread. The destructor tears
 * the state down on the worker thread and then stops it, and start must run before handle.
 */
#include "server/api_worker.h"

#include "server/speech_keys.h"
#include "server/sql_store.h"

// Made, used and destroyed on the worker thread only: a database connection
// belongs to the thread that opened it.
struct ApiWorker::State {
    std::unique_ptr<SqlStore> store;
    std::unique_ptr<SpeechKeys> keys;
    std::unique_ptr<BackendApi> api;
};

ApiWorker::ApiWorker(QString storeLocation, int speechKeyTtlSeconds, qint64 monthlyAllowanceSeconds,
                     QObject* parent)
    : QObject(parent),
      m_location(std::move(storeLocation)),
      m_ttlSeconds(speechKeyTtlSeconds),
      m_allowance(monthlyAllowanceSeconds),
      m_state(std::make_shared<State>()) {
    m_thread.setObjectName(QStringLiteral("quillon-api"));
}

ApiWorker::~ApiWorker() {
    if (!m_thread.isRunning()) return;
    // The blocking call makes the store close on its own thread before the thread is told to quit.
    QMetaObject::invokeMethod(
        m_context, [state = m_state] { *state = State{}; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ApiWorker::start() {
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    // The context object is deleted on its own thread once the thread's event loop ends.
    connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
    QString failure;
    // Because the call blocks, failure is written before the check below reads it, and capturing
    // it by reference stays valid.
    QMetaObject::invokeMethod(
        m_context,
        [this, &failure] {
            try {
                m_state->store = std::make_unique<SqlStore>(m_location);
                m_state->store->open();
                m_state->keys = std::make_unique<SpeechKeys>(*m_state->store, m_ttlSeconds);
                m_state->api = std::make_unique<BackendApi>(*m_state->store, *m_state->keys, m_allowance);
            } catch (const StoreError& error) {
                failure = QString::fromUtf8(error.what());
                *m_state = State{};
            }
        },
        Qt::BlockingQueuedConnection);
    // The error is rethrown on the caller's thread after the partly built state has been cleared.
    if (!failure.isEmpty()) throw StoreError(failure);
}

void ApiWorker::handle(ApiRequest request, QString subject, Done done) {
    // m_context lives on the worker thread, so this call is queued, and requests run one at a time
    // in the order given.
    QMetaObject::invokeMethod(m_context, [this, state = m_state, request = std::move(request),
                                          subject = std::move(subject), done = std::move(done)]() mutable {
        ApiReply reply = state->api->handle(request, subject);
        // Back on this object's thread; the destructor waits for this thread,
        // so `this` is still there to post to.
        QMetaObject::invokeMethod(
            this, [done = std::move(done), reply = std::move(reply)] { done(reply); }, Qt::QueuedConnection);
    });
}
