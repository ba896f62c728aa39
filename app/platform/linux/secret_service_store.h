#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QObject>
#include <map>
#include <optional>

#include "app/platform/linux/secret_service_types.h"
#include "app/platform/reads_ahead.h"
#include "app/platform/secure_store.h"

class QDBusServiceWatcher;

// The secure store on the freedesktop Secret Service, spoken to directly over
// QtDBus so that no second D-Bus stack (libsecret's GDBus) is loaded. Items are
// the ones QtKeychain's libsecret backend reads and writes: schema
// "org.qt.keychain", user = key, server = service name, type = plaintext,
// labelled with the service name, in the default collection. Every call is
// asynchronous; a locked item or collection is unlocked through the service's
// prompt. There is deliberately no plaintext fallback.
class SecretServiceStore : public QObject, public SecureStore {
    Q_OBJECT
public:
    static inline const QString defaultServiceName = QStringLiteral("com.orvanta.quillon");

    explicit SecretServiceStore(QString serviceName = defaultServiceName,
                                QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    void readAhead(const QStringList& keys) override;

    QString serviceName() const { return m_serviceName; }

signals:
    // The service's owner changed: open prompts will not complete.
    void serviceRestarted();

private:
    struct Found {
        QList<QDBusObjectPath> unlocked;
        QList<QDBusObjectPath> locked;
    };

    QCoro::Task<std::optional<QString>> readFromService(QString key);
    QCoro::Task<std::optional<QString>> lookup(QString key);
    QCoro::Task<> store(QString key, QString value);
    QCoro::Task<> erase(QString key);

    QCoro::Task<QDBusMessage> call(QDBusMessage message);
    QCoro::Task<QDBusObjectPath> session();
    void dropSession();
    QCoro::Task<Found> search(secret_service::Attributes attributes);
    QCoro::Task<QList<QDBusObjectPath>> unlock(QList<QDBusObjectPath> objects);
    QCoro::Task<QVariant> prompt(QDBusObjectPath path);
    QCoro::Task<secret_service::Secret> secretOf(QDBusObjectPath item);
    QCoro::Task<QDBusObjectPath> defaultCollection();
    QCoro::Task<> createItem(QDBusObjectPath collection, QString key, QByteArray value);

    secret_service::Attributes lookupAttributes(const QString& key) const;

    QString m_serviceName;
    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher;
    // One session for every call of this store. While it is being opened,
    // whoever needs it waits for the same OpenSession call.
    std::optional<QDBusObjectPath> m_sessionPath;
    std::optional<QDBusPendingCall> m_opening;
    quint64 m_sessionGeneration = 0;
    // Reads started ahead, by key, until a read() takes them or a write or
    // remove of the key drops them.
    ReadsAhead m_ahead;
};
