// Whole bridge messages as the host could send them: calls into a handler that
// answers with what it decoded, and replies to a call of ours.
#include <QHash>

#include "bridge/method_channel.h"
#include "bridge/method_codec.h"
#include "tests/fuzz/fuzz_support.h"

using namespace bridge;

namespace {

// Hands messages straight over, so one input is one complete exchange.
class DirectMessenger : public BinaryMessenger {
public:
    void send(const QString&, const QByteArray&, BinaryReply reply) override {
        pendingReply = std::move(reply);
    }
    void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override {
        handlers.insert(channel, std::move(handler));
    }
    QHash<QString, BinaryMessageHandler> handlers;
    BinaryReply pendingReply;
};

}  // namespace

QUILLON_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray message = fuzzing::bytes(data, size);

    // A value that decodes survives encoding again unchanged in shape.
    if (const std::optional<QVariant> value = codec::decodeValue(message)) {
        const std::optional<QVariant> again = codec::decodeValue(codec::encodeValue(*value));
        fuzzing::require(again.has_value(), "a decoded value re-encodes to something decodable");
        fuzzing::require(codec::encodeValue(*again) == codec::encodeValue(*value), "re-encoding is stable");
    }

    DirectMessenger messenger;
    MethodChannel channel(QStringLiteral("fuzz"), &messenger);
    channel.setMethodCallHandler([](const codec::MethodCall& call, const MethodResult& result) {
        if (call.method.size() % 2)
            result.error(call.method, call.method, call.arguments);
        else
            result.success(call.arguments);
    });

    // An incoming call: every answer, even to garbage, is a well-formed envelope or "not implemented".
    int answers = 0;
    messenger.handlers.value(QStringLiteral("fuzz"))(message, [&answers](const QByteArray& reply) {
        ++answers;
        fuzzing::require(reply.isEmpty() || codec::decodeEnvelope(reply).has_value(), "answers decode");
    });
    fuzzing::require(answers <= 1, "one answer per call");

    // The same bytes as the reply to one of our calls: exactly one outcome.
    int outcomes = 0;
    channel.invokeMethod(
        QStringLiteral("probe"), QVariant(), [&outcomes](const QVariant&) { ++outcomes; },
        [&outcomes](const std::exception_ptr&) { ++outcomes; });
    fuzzing::require(bool(messenger.pendingReply), "the call was sent");
    messenger.pendingReply(message);
    fuzzing::require(outcomes == 1, "exactly one outcome per reply");
    return 0;
}
