/*
 * Marshals the Secret Service's secret struct to and from D-Bus and registers the wire types once
 * per process.
 */
#include "app/platform/linux/secret_service_types.h"

#include <QDBusMetaType>

QDBusArgument& operator<<(QDBusArgument& argument, const secret_service::Secret& secret) {
    // The field order is the wire signature (oayays): session, parameters, value, content type.
    // Both operators keep the same order.
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, secret_service::Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace secret_service {

void registerTypes() {
    // A function-local static is initialised only once, thread-safely, so later calls register
    // nothing again.
    static const bool registered = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<SecretsByItem>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    Q_UNUSED(registered);
}

}  // namespace secret_service
