/*
 * Joins two messenger ends that live in one process. createPair points each end at the other. send
 * queues a call onto the peer's event loop, and deliver then runs the peer's handler for the
 * channel and queues the reply back to the sender. Both hops use Qt::QueuedConnection, so no
 * handler or reply runs inside the send call itself. Peer and sender are held as QPointer: a
 * destroyed peer turns every send into an empty "not handled" reply, and a reply meant for a
 * destroyed sender is dropped.
 */
#include "bridge/in_process_messenger.h"

#include <QMetaObject>

namespace bridge {

std::pair<std::unique_ptr<InProcessMessenger>, std::unique_ptr<InProcessMessenger>>
InProcessMessenger::createPair() {
    std::unique_ptr<InProcessMessenger> first(new InProcessMessenger);
    std::unique_ptr<InProcessMessenger> second(new InProcessMessenger);
    // The raw pointers are taken before the unique_ptrs are moved out; moving a unique_ptr does
    // not move the object it owns.
    first->_peer = second.get();
    second->_peer = first.get();
    return {std::move(first), std::move(second)};
}

void InProcessMessenger::send(const QString& channel, const QByteArray& message, BinaryReply reply) {
    // self is a QPointer so that deliver, one turn later, can tell whether this end still exists.
    QPointer<InProcessMessenger> self(this);
    if (!_peer) {
        // The other end is gone: answer "not handled" on a later turn, like a real channel would.
        QMetaObject::invokeMethod(
            this,
            [reply = std::move(reply)] {
                if (reply) reply({});
            },
            Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        _peer.data(),
        [peer = _peer, channel, message, self, reply = std::move(reply)]() mutable {
            peer->deliver(channel, message, self, std::move(reply));
        },
        Qt::QueuedConnection);
}

void InProcessMessenger::deliver(const QString& channel, const QByteArray& message,
                                 QPointer<InProcessMessenger> sender, BinaryReply reply) {
    // Each reply goes back through the sender's event queue, at most once.
    auto answered = std::make_shared<bool>(false);
    // `answered` is shared by every copy of this reply function, so a handler that keeps a copy
    // and answers twice sends only the first answer.
    BinaryReply queuedReply = [sender, reply = std::move(reply), answered](const QByteArray& bytes) {
        if (*answered || !sender || !reply) return;
        *answered = true;
        QMetaObject::invokeMethod(
            sender.data(), [reply, bytes] { reply(bytes); }, Qt::QueuedConnection);
    };
    auto handler = _handlers.value(channel);
    // A channel with no handler gets an empty reply, which means "not handled".
    if (!handler) {
        queuedReply({});
        return;
    }
    handler(message, queuedReply);
}

void InProcessMessenger::setMessageHandler(const QString& channel, BinaryMessageHandler handler) {
    if (handler)
        _handlers.insert(channel, std::move(handler));
    else
        _handlers.remove(channel);
}

}  // namespace bridge
