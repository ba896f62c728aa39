#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

#include "bridge/binary_messenger.h"
#include "bridge/channel_errors.h"
#include "bridge/method_codec.h"

namespace bridge {

// The answer a handler gives to one incoming call. Exactly one of the three
// should be called, once; later calls are ignored.
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply);
    void success(const QVariant& result = {}) const;
    void error(const QString& code, const QString& message, const QVariant& details = {}) const;
    void notImplemented() const;

private:
    std::shared_ptr<BinaryReply> _reply;
};

using MethodCallHandler = std::function<void(const codec::MethodCall& call, const MethodResult& result)>;

// A named method channel over a BinaryMessenger, with the standard method codec.
class MethodChannel {
public:
    MethodChannel(QString name, BinaryMessenger* messenger);

    const QString& name() const { return _name; }

    // Completes with the other side's result. Throws PlatformException for an
    // error reply (also for a reply that does not decode) and
    // MissingPluginException when nobody implements the method.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});

    // The same call with a plain callback; exactly one of the two functions runs.
    void invokeMethod(const QString& method, const QVariant& arguments,
                      std::function<void(const QVariant&)> onSuccess,
                      std::function<void(const std::exception_ptr&)> onFailure);

    // A null handler removes it; calls then answer "not implemented".
    void setMethodCallHandler(MethodCallHandler handler);

private:
    QString _name;
    BinaryMessenger* _messenger;
};

}  // namespace bridge
