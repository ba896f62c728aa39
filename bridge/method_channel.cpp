/*
 * Carries method calls over a BinaryMessenger in both directions. For outgoing calls, invokeMethod
 * encodes the call, sends it, and turns the reply bytes into a result or an exception. Empty bytes
 * become MissingPluginException, and an undecodable reply or an error envelope becomes
 * PlatformException; the coroutine overload wraps the callback overload through ReplyAwaiter. For
 * incoming calls, setMethodCallHandler installs a messenger handler that decodes each message and
 * passes it on with a MethodResult, which encodes the handler's answer.
 */
#include "bridge/method_channel.h"

#include <QDebug>
#include <coroutine>
#include <optional>

namespace bridge {

// The reply sits behind a shared_ptr so that every copy of a MethodResult shares one slot. The
// first answer empties the slot, so later answers from any copy see null and return.
MethodResult::MethodResult(BinaryReply reply) : _reply(std::make_shared<BinaryReply>(std::move(reply))) {}

void MethodResult::success(const QVariant& result) const {
    if (!*_reply) return;
    // The slot is cleared before the reply runs, so even an answer given from inside the reply
    // finds it empty.
    auto reply = std::exchange(*_reply, nullptr);
    reply(codec::encodeSuccess(result));
}

void MethodResult::error(const QString& code, const QString& message, const QVariant& details) const {
    if (!*_reply) return;
    auto reply = std::exchange(*_reply, nullptr);
    reply(codec::encodeError(code, message, details));
}

void MethodResult::notImplemented() const {
    if (!*_reply) return;
    auto reply = std::exchange(*_reply, nullptr);
    // Empty bytes mean "not handled"; on the calling side they become MissingPluginException.
    reply({});
}

MethodChannel::MethodChannel(QString name, BinaryMessenger* messenger)
    : _name(std::move(name)), _messenger(messenger) {}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments,
                                 std::function<void(const QVariant&)> onSuccess,
                                 std::function<void(const std::exception_ptr&)> onFailure) {
    // The reply lambda captures copies of the method and channel name rather than this, so it does
    // not reach back into the MethodChannel when the reply arrives.
    const QString channel = _name;
    _messenger->send(channel, codec::encodeMethodCall(method, arguments),
                     [method, channel, onSuccess = std::move(onSuccess),
                      onFailure = std::move(onFailure)](const QByteArray& reply) {
                         // The empty check comes before decoding, because parse would reject empty
                         // bytes as a decode error.
                         if (reply.isEmpty()) {
                             onFailure(std::make_exception_ptr(MissingPluginException(method, channel)));
                             return;
                         }
                         auto envelope = codec::decodeEnvelope(reply);
                         if (!envelope) {
                             onFailure(std::make_exception_ptr(PlatformException(
                                 QStringLiteral("DECODE_ERROR"),
                                 QStringLiteral("Reply to %1 could not be decoded").arg(method))));
                             return;
                         }
                         if (envelope->kind == codec::EnvelopeKind::Error) {
                             onFailure(std::make_exception_ptr(PlatformException(
                                 envelope->errorCode, envelope->errorMessage, envelope->errorDetails)));
                             return;
                         }
                         onSuccess(envelope->result);
                     });
}

namespace {

// Lives in the coroutine frame while the call is suspended. The success callback sets value and
// the failure callback sets failure.
struct PendingCall {
    std::optional<QVariant> value;
    std::exception_ptr failure;
};

// Suspends the calling coroutine until the reply arrives on the event loop.
// It holds only raw pointers: g++ 12 may destroy an awaiter temporary twice,
// which must not touch anything with a destructor.
struct ReplyAwaiter {
    MethodChannel* channel;
    const QString* method;
    const QVariant* arguments;
    PendingCall* pending;

    bool await_ready() const noexcept { return false; }
    // The coroutine resumes from whichever callback the channel runs, so the code after co_await
    // runs inside that callback.
    void await_suspend(std::coroutine_handle<> handle) {
        PendingCall* target = pending;
        channel->invokeMethod(
            *method, *arguments,
            [target, handle](const QVariant& result) {
                target->value = result;
                handle.resume();
            },
            [target, handle](const std::exception_ptr& error) {
                target->failure = error;
                handle.resume();
            });
    }
    void await_resume() const noexcept {}
};

}  // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) {
    PendingCall pending;
    co_await ReplyAwaiter{this, &method, &arguments, &pending};
    // Exactly one callback ran before resuming, so when there is no failure, value is set and the
    // dereference below is valid.
    if (pending.failure) std::rethrow_exception(pending.failure);
    co_return *pending.value;
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (!handler) {
        _messenger->setMessageHandler(_name, nullptr);
        return;
    }
    const QString channel = _name;
    _messenger->setMessageHandler(
        _name, [channel, handler = std::move(handler)](const QByteArray& message, BinaryReply reply) {
            // The MethodResult is built before decoding, so an undecodable message still gets an
            // error answer instead of no reply.
            MethodResult result(std::move(reply));
            auto call = codec::decodeMethodCall(message);
            if (!call) {
                qWarning().noquote() << QStringLiteral("⚠️ bridge: undecodable message on %1 (%2 bytes)")
                                            .arg(channel)
                                            .arg(message.size());
                result.error(QStringLiteral("DECODE_ERROR"), QStringLiteral("Message could not be decoded"));
                return;
            }
            // The handler receives the result by const reference; a copy it keeps shares the same
            // reply slot, so it can answer later.
            handler(*call, result);
        });
}

}  // namespace bridge
