#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>

#include "bridge/method_channel.h"

namespace host {

class AppDelegate;

// The host's side of the bridge channel: checks each call's arguments, carries out
// the action on the delegate and answers exactly once.
class BridgeMethodHandler {
public:
    explicit BridgeMethodHandler(AppDelegate& delegate);

    void handle(const bridge::codec::MethodCall& call, const bridge::MethodResult& result);

    // A call's arguments: a map read key by key with the expected type. A key that is
    // absent, null or of another type counts as missing, as do all keys when the
    // arguments are not a map.
    class Arguments {
    public:
        explicit Arguments(const QVariant& value);
        bool isMap() const { return _isMap; }
        std::optional<QString> string(const QString& key) const;
        std::optional<bool> boolean(const QString& key) const;
        std::optional<double> number(const QString& key) const;
        std::optional<QStringList> strings(const QString& key) const;

    private:
        bool _isMap = false;
        QVariantMap _map;
    };

private:
    using Method = std::function<void(const Arguments&, const bridge::MethodResult&)>;
    AppDelegate& _delegate;
    QHash<QString, Method> _methods;
};

}  // namespace host
