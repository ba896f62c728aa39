#include "app/platform/keychain_secure_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

struct JobDeleter {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <typename J>
using JobPtr = std::unique_ptr<J, JobDeleter>;

template <typename J>
JobPtr<J> makeJob(const QString& service, const QString& key) {
    JobPtr<J> job(new J(service));
    job->setAutoDelete(false);
    // Never keep secrets in a plain settings file when the keychain is missing.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

bool keychainUnreachable(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::AccessDenied ||
           error == QKeychain::AccessDeniedByUser || error == QKeychain::NotImplemented;
}

// Logs the failure (never the value) and turns it into the store's error.
SecureStoreError failure(const char* operation, const QString& key, QKeychain::Job* job) {
    const QString message = job->errorString().isEmpty()
                                ? QStringLiteral("keychain error %1").arg(int(job->error()))
                                : job->errorString();
    return SecureStoreError::refused(operation, key, message, keychainUnreachable(job->error()));
}

// Starts the job and waits for its end. The connection is made before the
// start so a job that finishes at once is not missed.
QCoro::Task<> runJob(QKeychain::Job* job) {
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(QString serviceName) : m_serviceName(std::move(serviceName)) {}

void KeychainSecureStore::readAhead(const QStringList& keys) {
    m_ahead.begin(keys, [this](const QString& key) { return readFromKeychain(key); });
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    if (std::optional<ReadsAhead::Read> started = m_ahead.take(key)) co_return co_await std::move(*started);
    co_return co_await readFromKeychain(std::move(key));
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::readFromKeychain(QString key) {
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_serviceName, key);
    co_await runJob(job.get());
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) throw failure("read", key, job.get());
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    // A read started before this write must not answer a read made after it.
    m_ahead.drop(key);
    auto job = makeJob<QKeychain::WritePasswordJob>(m_serviceName, key);
    job->setTextData(value);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError) throw failure("write", key, job.get());
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    m_ahead.drop(key);
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_serviceName, key);
    co_await runJob(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failure("delete", key, job.get());
}
