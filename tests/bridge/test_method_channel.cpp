/*
 * Checks `MethodChannel` between two connected in-process messengers. Values pass through the
 * codec: integers arrive as `LongLong`, doubles stay `Double` and null stays invalid. Calls are
 * handled only once the event loop runs, and in the order sent. Error replies, `notImplemented`, a
 * missing handler and a destroyed far end each fail the call with fixed exception text.
 * Undecodable input gets a DECODE_ERROR reply without reaching the handler, and a handler's first
 * result is the only one delivered. Each test builds its own pair, so no state is shared between
 * tests.
 */
#include <QCoroTask>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "bridge/in_process_messenger.h"
#include "bridge/method_channel.h"
#include "bridge/method_codec.h"
#include "tests/support/coro_wait.h"

using bridge::InProcessMessenger;
using bridge::MethodChannel;
using bridge::codec::MethodCall;

namespace {
// This channel name shows up inside the expected `MissingPluginException` texts.
const QString kChannel = QStringLiteral("test/channel");

// `createPair` returns two messengers wired to each other: `app` makes the calls and `host`
// handles them.
struct Ends {
    std::unique_ptr<InProcessMessenger> app;
    std::unique_ptr<InProcessMessenger> host;
    Ends() { std::tie(app, host) = InProcessMessenger::createPair(); }
};

}  // namespace

class TestMethodChannel : public QObject {
    Q_OBJECT
private slots:
    // The second column is the type expected after decoding. A plain `int` widens to `LongLong`,
    // 2.0 stays `Double`, and a null `QVariant` comes back invalid (`UnknownType`).
    void valuesRoundTrip_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("expectedType");
        QTest::newRow("null") << QVariant() << int(QMetaType::UnknownType);
        QTest::newRow("true") << QVariant(true) << int(QMetaType::Bool);
        QTest::newRow("false") << QVariant(false) << int(QMetaType::Bool);
        QTest::newRow("int") << QVariant(42) << int(QMetaType::LongLong);
        QTest::newRow("negative int") << QVariant(-7) << int(QMetaType::LongLong);
        QTest::newRow("int64") << QVariant(qlonglong(1) << 53) << int(QMetaType::LongLong);
        QTest::newRow("double") << QVariant(0.25) << int(QMetaType::Double);
        QTest::newRow("integral double stays double") << QVariant(2.0) << int(QMetaType::Double);
        QTest::newRow("empty string") << QVariant(QString()) << int(QMetaType::QString);
        QTest::newRow("unicode") << QVariant(QStringLiteral("Grüße €5 👍 日本\n")) << int(QMetaType::QString);
        QTest::newRow("empty list") << QVariant(QVariantList{}) << int(QMetaType::QVariantList);
        QTest::newRow("nested") << QVariant(QVariantMap{
                                       {"list", QVariantList{1, 2.5, "x", QVariant(), QVariantList{true}}},
                                       {"map", QVariantMap{{"inner", QVariantMap{{"deep", -1}}}}},
                                       {"null", QVariant()}})
                                << int(QMetaType::QVariantMap);
    }

    // The host records the arguments it received and echoes them back, so the type is checked
    // after both directions of travel.
    void valuesRoundTrip() {
        QFETCH(QVariant, value);
        QFETCH(int, expectedType);
        Ends ends;
        MethodChannel host(kChannel, ends.host.get());
        MethodChannel app(kChannel, ends.app.get());
        QVariant received;
        host.setMethodCallHandler([&](const MethodCall& call, const bridge::MethodResult& result) {
            received = call.arguments;
            result.success(call.arguments);
        });

        const auto outcome = testing::run(app.invokeMethod(QStringLiteral("echo"), value));
        QVERIFY2(outcome.value.has_value(), qPrintable(outcome.failureText));
        const QVariant echoed = *outcome.value;
        QCOMPARE(received.typeId(), expectedType);
        QCOMPARE(echoed.typeId(), expectedType);
        // An `Int` row is compared by value, since its type changed. A map is compared with what
        // the host received, because its nested integers widened too and no longer equal the
        // original.
        if (value.typeId() == QMetaType::Int) {
            QCOMPARE(echoed.toLongLong(), value.toLongLong());
        } else if (value.isValid()) {
            QCOMPARE(echoed, value.typeId() == QMetaType::QVariantMap ? received : value);
        }
        if (value.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = echoed.toMap();
            // Inside the nested list, 2.5 stays `Double`, 1 becomes `LongLong` and the null
            // element stays invalid.
            QCOMPARE(map.value("list").toList().at(1).typeId(), int(QMetaType::Double));
            QCOMPARE(map.value("list").toList().at(0).typeId(), int(QMetaType::LongLong));
            QVERIFY(!map.value("list").toList().at(3).isValid());
            QCOMPARE(map.value("map").toMap().value("inner").toMap().value("deep").toLongLong(), -1);
            QVERIFY(map.contains("null"));
        }
    }

    // A `QStringList` has no type of its own on the wire, yet it decodes to something that
    // `toStringList` turns back into the same strings.
    void stringListArrivesAsListOfStrings() {
        const auto decoded =
            bridge::codec::decodeValue(bridge::codec::encodeValue(QStringList{"control", "shift"}));
        QVERIFY(decoded.has_value());
        QCOMPARE(decoded->toStringList(), (QStringList{"control", "shift"}));
    }

    // 300 calls are sent without waiting. The host must see them in order, and the replies must
    // arrive in the same order.
    void callsAreDeliveredLaterAndInOrder() {
        Ends ends;
        MethodChannel host(kChannel, ends.host.get());
        MethodChannel app(kChannel, ends.app.get());
        QList<qlonglong> seenByHost;
        host.setMethodCallHandler([&](const MethodCall& call, const bridge::MethodResult& result) {
            seenByHost.append(call.arguments.toLongLong());
            result.success(call.arguments);
        });

        QList<qlonglong> replies;
        const int count = 300;
        for (int i = 0; i < count; ++i) {
            app.invokeMethod(
                QStringLiteral("n"), i, [&](const QVariant& v) { replies.append(v.toLongLong()); },
                [](const std::exception_ptr&) { QFAIL("unexpected failure"); });
        }
        // `invokeMethod` only queues the call; the handler runs later, from the event loop.
        QVERIFY2(seenByHost.isEmpty(), "a call must not be handled before the event loop runs");
        // Spins the event loop until all 300 replies arrive or the wait times out.
        QTRY_COMPARE(replies.size(), count);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(seenByHost.at(i), i);
            QCOMPARE(replies.at(i), i);
        }
    }

    // An error reply shows as `PlatformException(code, message)`. Not implemented, no handler and
    // a destroyed host all give the same `MissingPluginException` text.
    void errorRepliesAndMissingHandlers_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("error reply") << "error"
                                     << "PlatformException(INVALID_ARGS, Missing text)";
        QTest::newRow("not implemented") << "notImplemented"
                                         << "MissingPluginException(No implementation found for method m on "
                                            "channel test/channel)";
        QTest::newRow("no handler installed")
            << "none"
            << "MissingPluginException(No implementation found for method m "
               "on channel test/channel)";
        QTest::newRow("other end gone") << "gone"
                                        << "MissingPluginException(No implementation found for method m on "
                                           "channel test/channel)";
    }

    void errorRepliesAndMissingHandlers() {
        QFETCH(QString, mode);
        QFETCH(QString, expectedText);
        Ends ends;
        MethodChannel host(kChannel, ends.host.get());
        MethodChannel app(kChannel, ends.app.get());
        if (mode == "error") {
            host.setMethodCallHandler([](const MethodCall&, const bridge::MethodResult& result) {
                result.error("INVALID_ARGS", "Missing text", QVariantMap{{"k", 1}});
            });
        } else if (mode == "notImplemented") {
            host.setMethodCallHandler(
                [](const MethodCall&, const bridge::MethodResult& result) { result.notImplemented(); });
        } else if (mode == "gone") {
            // Destroys the host's messenger before the call is made.
            ends.host.reset();
        }

        // `{}` sends a null argument.
        const auto outcome = testing::run(app.invokeMethod(QStringLiteral("m"), {}));
        QVERIFY(!outcome.value.has_value());
        QCOMPARE(outcome.failureText, expectedText);
        if (mode == "error") {
            // Rethrows the stored exception to check that the code and the details map arrive
            // intact, with the details' integer readable as 1.
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const bridge::PlatformException& e) {
                QCOMPARE(e.code, QStringLiteral("INVALID_ARGS"));
                QCOMPARE(e.details.toMap().value("k").toLongLong(), 1);
            }
        }
    }

    // Three inputs are sent: two that are not valid encodings and one valid map that is not a
    // method call. Each must log the matched warning, get an Error envelope with DECODE_ERROR, and
    // never reach the handler.
    void undecodableMessageGetsAnErrorReplyAndOneLogLine() {
        Ends ends;
        MethodChannel host(kChannel, ends.host.get());
        bool handlerCalled = false;
        host.setMethodCallHandler([&](const MethodCall&, const bridge::MethodResult& r) {
            handlerCalled = true;
            r.success();
        });

        const QList<QByteArray> junk = {QByteArray("\xff\xfe\x00garbage", 10), QByteArray("\x80", 1),
                                        bridge::codec::encodeValue(QVariantMap{{"not", "a call"}})};
        for (const QByteArray& bytes : junk) {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("bridge: undecodable message on test/channel"));
            QByteArray reply;
            bool replied = false;
            // Sends raw bytes straight through the messenger, skipping the channel's encoding, and
            // records the reply.
            ends.app->send(kChannel, bytes, [&](const QByteArray& r) {
                reply = r;
                replied = true;
            });
            QTRY_VERIFY(replied);
            // The reply to junk is itself a well-formed envelope that decodes.
            const auto envelope = bridge::codec::decodeEnvelope(reply);
            QVERIFY(envelope.has_value());
            QCOMPARE(envelope->kind, bridge::codec::EnvelopeKind::Error);
            QCOMPARE(envelope->errorCode, QStringLiteral("DECODE_ERROR"));
        }
        QVERIFY(!handlerCalled);
    }

    // A raw host handler answers with bytes that cannot be decoded, so the calling side fails with
    // a DECODE_ERROR `PlatformException`.
    void undecodableReplyFailsTheCall() {
        Ends ends;
        ends.host->setMessageHandler(kChannel, [](const QByteArray&, bridge::BinaryReply reply) {
            reply(QByteArray("\x9f\x01", 2));  // an unterminated CBOR array
        });
        MethodChannel app(kChannel, ends.app.get());
        const auto outcome = testing::run(app.invokeMethod(QStringLiteral("m"), {}));
        QVERIFY(outcome.failureText.startsWith(QStringLiteral("PlatformException(DECODE_ERROR,")));
    }

    // Only the handler's first result counts; the later error and the second success are dropped.
    void aResultIsSentOnlyOnce() {
        Ends ends;
        MethodChannel host(kChannel, ends.host.get());
        MethodChannel app(kChannel, ends.app.get());
        host.setMethodCallHandler([](const MethodCall&, const bridge::MethodResult& result) {
            result.success(1);
            result.error("LATE", "ignored");
            result.success(2);
        });
        int replies = 0;
        QVariant value;
        app.invokeMethod(
            "m", {},
            [&](const QVariant& v) {
                ++replies;
                value = v;
            },
            [&](const std::exception_ptr&) { ++replies; });
        QTRY_COMPARE(replies, 1);
        // Waits a little longer so that any late second reply would have time to arrive before the
        // count is checked again.
        QTest::qWait(20);
        QCOMPARE(replies, 1);
        QCOMPARE(value.toLongLong(), 1);
    }
};

QTEST_GUILESS_MAIN(TestMethodChannel)
#include "test_method_channel.moc"
