#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>
#include <utility>

#include "bridge/binary_messenger.h"

namespace bridge {

// Both ends live in one process. Every message and every reply is handed over
// through the event loop (queued), so calls are asynchronous and keep their order,
// as they would across a real channel.
class InProcessMessenger : public QObject, public BinaryMessenger {
    Q_OBJECT
public:
    static std::pair<std::unique_ptr<InProcessMessenger>, std::unique_ptr<InProcessMessenger>> createPair();

    void send(const QString& channel, const QByteArray& message, BinaryReply reply) override;
    void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override;

private:
    InProcessMessenger() = default;
    void deliver(const QString& channel, const QByteArray& message, QPointer<InProcessMessenger> sender,
                 BinaryReply reply);

    QPointer<InProcessMessenger> _peer;
    QHash<QString, BinaryMessageHandler> _handlers;
};

}  // namespace bridge
