/*
 * Follows one Secret Service prompt. listen() subscribes to its Completed signal, and the first of
 * onCompleted or abandon records the outcome and emits done exactly once. Callers then read
 * finished, dismissed, abandoned and result.
 */
#include "app/platform/linux/secret_service_prompt.h"

#include "app/platform/linux/secret_service_types.h"

using namespace Qt::StringLiterals;

SecretServicePrompt::SecretServicePrompt(QDBusConnection bus, QString path)
    : m_bus(std::move(bus)), m_path(std::move(path)) {}

// Only a successful listen() made a connection, so only then is one undone.
SecretServicePrompt::~SecretServicePrompt() {
    if (m_listening) {
        m_bus.disconnect(secret_service::serviceName, m_path, secret_service::promptInterface, u"Completed"_s,
                         this, SLOT(onCompleted(bool, QDBusVariant)));
    }
}

bool SecretServicePrompt::listen() {
    m_listening = m_bus.connect(secret_service::serviceName, m_path, secret_service::promptInterface,
                                u"Completed"_s, this, SLOT(onCompleted(bool, QDBusVariant)));
    return m_listening;
}

void SecretServicePrompt::abandon() {
    // Whichever of abandon or Completed comes first wins, and any later call changes nothing.
    if (m_finished) return;
    m_finished = true;
    m_abandoned = true;
    emit done();
}

void SecretServicePrompt::onCompleted(bool dismissed, const QDBusVariant& result) {
    if (m_finished) return;
    m_finished = true;
    m_dismissed = dismissed;
    m_result = result.variant();
    emit done();
}
