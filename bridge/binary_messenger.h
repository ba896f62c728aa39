#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace bridge {

// Called once with the encoded reply; an empty reply means nobody handled the message.
using BinaryReply = std::function<void(const QByteArray& reply)>;
using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

// One end of the byte pipe between the application module and the host.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;
    virtual void send(const QString& channel, const QByteArray& message, BinaryReply reply) = 0;
    // A null handler removes the current one.
    virtual void setMessageHandler(const QString& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace bridge
