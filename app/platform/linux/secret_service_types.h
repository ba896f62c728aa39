#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QMap>
#include <QString>

// The Secret Service's wire types and names (org.freedesktop.secrets).
namespace secret_service {

inline const QString serviceName = QStringLiteral("org.freedesktop.secrets");
inline const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
inline const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
inline const QString itemInterface = QStringLiteral("org.freedesktop.Secret.Item");
inline const QString promptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// The path the service answers with for "no object" (no prompt needed, no such alias).
inline const QString noObject = QStringLiteral("/");

// A secret as it travels: the session it is encoded for, the algorithm's
// parameters (none for "plain"), the bytes and their content type.
struct Secret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

using Attributes = QMap<QString, QString>;
using SecretsByItem = QMap<QDBusObjectPath, Secret>;

// Makes the types above known to QtDBus; safe to call more than once.
void registerTypes();

}  // namespace secret_service

QDBusArgument& operator<<(QDBusArgument& argument, const secret_service::Secret& secret);
const QDBusArgument& operator>>(const QDBusArgument& argument, secret_service::Secret& secret);

Q_DECLARE_METATYPE(secret_service::Secret)
Q_DECLARE_METATYPE(secret_service::SecretsByItem)
