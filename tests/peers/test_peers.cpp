#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include "tests/peers/speech_service_peer.h"
#include "tests/peers/test_certificates.h"

using namespace peers;

Q_DECLARE_METATYPE(peers::SpeechStep)

namespace {

QJsonObject goodConfig(const QString& key = QStringLiteral("key-1")) {
    return QJsonObject{
        {"api_key", key},
        {"model", "stt-rt-preview"},
        {"audio_format", "s16le"},
        {"num_channels", 1},
        {"sample_rate", 16000},
        {"enable_language_identification", true},
        {"enable_speaker_diarization", false},
        {"language_hints", QJsonArray{"en", "de"}},
        {"context", QJsonObject{{"general", QJsonArray{QJsonObject{{"key", "application"}, {"value", "x"}}}},
                                {"terms", QJsonArray{"Quillon"}}}},
    };
}

QString json(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A WebSocket client that records what it receives.
struct Client {
    QWebSocket socket;
    QStringList received;
    bool disconnected = false;
    bool failed = false;

    explicit Client(bool tls = false) {
        if (tls) socket.setSslConfiguration(TestCertificates::shared().clientConfiguration());
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) { received << t; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [this] { failed = true; });
    }

    bool open(const QUrl& url, const QByteArray& bearer = {}) {
        QNetworkRequest request(url);
        if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer);
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(request);
        return QTest::qWaitFor([&] { return !connected.isEmpty() || failed || disconnected; }, 5000) &&
               !connected.isEmpty();
    }
};

QJsonObject parsed(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

}  // namespace

class TestPeers : public QObject {
    Q_OBJECT
private slots:
    // The whole conversation a dictation has with the service, over plain and TLS sockets.
    void speechScriptedFlow_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("tls") << true;
    }
    void speechScriptedFlow() {
        QFETCH(bool, tls);
        SpeechServicePeer peer;
        QVERIFY(tls ? peer.listenTls(TestCertificates::shared().serverConfiguration()) : peer.listen());
        QCOMPARE(peer.url().scheme(), tls ? QStringLiteral("wss") : QStringLiteral("ws"));
        peer.setScript({
            SpeechStep::afterBytes(4).tokens({{"Hel", true}, {"lo", true}, {" wor", false}}),
            SpeechStep::afterDelay(30).message({}),
            SpeechStep::afterBytes(1000).tokens({{"never reached by bytes", true}}),
            SpeechStep::atEnd().tokens({{" end", true}}),
        });

        Client client(tls);
        QVERIFY(client.open(peer.url(), "key-1"));
        client.socket.sendTextMessage(json(goodConfig()));
        client.socket.sendBinaryMessage(QByteArray("\x01\x02", 2));
        QTest::qWait(50);
        QVERIFY(client.received.isEmpty());  // two bytes do not reach the first trigger
        client.socket.sendBinaryMessage(QByteArray("\x03\x04\x05", 3));
        QTRY_COMPARE(client.received.size(), 2);
        QCOMPARE(parsed(client.received[0]), tokenMessage({{"Hel", true}, {"lo", true}, {" wor", false}}));
        QCOMPARE(client.received[1], QStringLiteral("{}"));

        client.socket.sendTextMessage(QStringLiteral("{\"type\":\"keepalive\"}"));
        client.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY(client.disconnected);
        QCOMPARE(client.received.size(), 5);
        QCOMPARE(parsed(client.received[2]), tokenMessage({{"never reached by bytes", true}}));
        QCOMPARE(parsed(client.received[3]), tokenMessage({{" end", true}}));
        QCOMPARE(parsed(client.received[4]).value("finished"), QJsonValue(true));
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);

        QCOMPARE(peer.connectionCount(), 1);
        QCOMPARE(peer.audio(), QByteArray("\x01\x02\x03\x04\x05", 5));
        QCOMPARE(peer.audioFrames().size(), 2);
        QVERIFY(peer.endOfAudioReceived());
        QCOMPARE(peer.lastAuthorization(), QByteArray("Bearer key-1"));
        QCOMPARE(peer.lastConnection().requestTarget, QByteArray(SpeechServicePeer::kPath));
        QCOMPARE(peer.configs().value(0), goodConfig());
        QCOMPARE(peer.lastConnection().otherTextFrames, QList<QByteArray>{"{\"type\":\"keepalive\"}"});
        QVERIFY(peer.lastConnection().finishedSent);
    }

    void speechMemberOrder() {
        QCOMPARE(SpeechServicePeer::memberOrder(" {\"b\":1, \"a\" : {\"x\":[1,{\"y\":2}]}, \"c\\\"q\":\"s,}\", \"d\":[]}"),
                 (QStringList{"b", "a", "c\"q", "d"}));
        QCOMPARE(SpeechServicePeer::memberOrder("[1]"), QStringList());
    }

    void speechRejectsBadConfiguration_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("binaryFirst");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("messagePart");
        QJsonObject noRate = goodConfig();
        noRate.remove("sample_rate");
        QJsonObject wrongFormat = goodConfig();
        wrongFormat["audio_format"] = "pcm_f32le";
        QJsonObject badHints = goodConfig();
        badHints["language_hints"] = QJsonArray{"en", 3};
        QJsonObject emptyKey = goodConfig(QString());
        QTest::newRow("not json") << "hello" << false << 400 << "not a JSON object";
        QTest::newRow("missing member") << json(noRate) << false << 400 << "sample_rate";
        QTest::newRow("wrong format") << json(wrongFormat) << false << 400 << "audio_format";
        QTest::newRow("hints not strings") << json(badHints) << false << 400 << "language_hints";
        QTest::newRow("empty key") << json(emptyKey) << false << 400 << "api_key";
        QTest::newRow("rejected key") << json(goodConfig("stale")) << false << 401 << "Invalid API key";
        QTest::newRow("audio first") << QString() << true << 400 << "before the configuration";
    }
    void speechRejectsBadConfiguration() {
        QFETCH(QString, first);
        QFETCH(bool, binaryFirst);
        QFETCH(int, code);
        QFETCH(QString, messagePart);
        SpeechServicePeer peer;
        QVERIFY(peer.listen());
        peer.setApiKeyValidator([](const QString& key) { return key != QLatin1String("stale"); });
        peer.setScript({SpeechStep::afterBytes(0).tokens({{"x", true}})});
        Client client;
        QVERIFY(client.open(peer.url()));
        if (binaryFirst) {
            client.socket.sendBinaryMessage("\x01\x02");
        } else {
            client.socket.sendTextMessage(first);
        }
        QTRY_VERIFY(client.disconnected);
        QCOMPARE(client.received.size(), 1);  // the error only, never the script
        const QJsonObject error = parsed(client.received[0]);
        QCOMPARE(error.value("error_code").toInt(), code);
        QVERIFY2(error.value("error_message").toString().contains(messagePart),
                 qPrintable(client.received[0]));
        QVERIFY(!peer.lastConnection().configAccepted);
    }

    // Refused handshakes fail on the client; the attempt after them works and is the one recorded.
    void speechRefusesFirstConnections_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("http 503") << 503;
        QTest::newRow("tcp close") << 0;
    }
    void speechRefusesFirstConnections() {
        QFETCH(int, status);
        SpeechServicePeer peer;
        QVERIFY(peer.listen());
        peer.refuseConnections(2, status);
        for (int attempt = 0; attempt < 2; ++attempt) {
            Client refused;
            QVERIFY(!refused.open(peer.url(), "k"));
        }
        Client client;
        QVERIFY(client.open(peer.url(), "k"));
        QCOMPARE(peer.attemptCount(), 3);
        QCOMPARE(peer.refusedCount(), 2);
        QTRY_COMPARE(peer.connectionCount(), 1);
        QCOMPARE(peer.attemptHeaders().size(), 3);
    }

    void speechHeldAndDelayedHandshakes() {
        SpeechServicePeer peer;
        QVERIFY(peer.listen());
        peer.setHoldHandshakes(true);
        QSignalSpy held(&peer, &SpeechServicePeer::handshakeHeld);
        Client client;
        QSignalSpy connected(&client.socket, &QWebSocket::connected);
        client.socket.open(peer.url());
        QTRY_COMPARE(held.size(), 1);
        QTest::qWait(100);
        QCOMPARE(connected.size(), 0);
        peer.releaseHandshakes();
        QTRY_COMPARE(connected.size(), 1);

        peer.setHoldHandshakes(false);
        peer.setHandshakeDelay(150);
        Client late;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(late.open(peer.url()));
        QVERIFY(timer.elapsed() >= 140);
        QCOMPARE(peer.connectionCount(), 2);
    }

    void speechRequiresBearerWhenAsked() {
        SpeechServicePeer peer;
        QVERIFY(peer.listen());
        peer.setRequireBearer(true);
        Client without;
        QVERIFY(!without.open(peer.url()));
        Client with;
        QVERIFY(with.open(peer.url(), "key-1"));
        // A bearer key that differs from the configuration's key is an invalid key.
        with.socket.sendTextMessage(json(goodConfig("key-2")));
        QTRY_VERIFY(with.disconnected);
        QCOMPARE(parsed(with.received.value(0)).value("error_code").toInt(), 401);
    }

    // Faults in the middle of the stream: what the client sees, and whether the close was clean.
    void speechMidStreamFaults_data() {
        QTest::addColumn<SpeechStep>("step");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("cleanClose");
        QTest::newRow("error") << SpeechStep::afterBytes(4).error(503, "busy")
                               << QStringList{"{\"error_code\":503,\"error_message\":\"busy\"}"} << true;
        QTest::newRow("garbage") << SpeechStep::afterBytes(4).raw("<html>oops") << QStringList{"<html>oops"}
                                 << false;
        QTest::newRow("drop") << SpeechStep::afterBytes(4).drop() << QStringList{} << false;
        QTest::newRow("close") << SpeechStep::afterBytes(4).close() << QStringList{} << true;
    }
    void speechMidStreamFaults() {
        QFETCH(SpeechStep, step);
        QFETCH(QStringList, expected);
        QFETCH(bool, cleanClose);
        SpeechServicePeer peer;
        QVERIFY(peer.listen());
        peer.setScript({step});
        Client client;
        QVERIFY(client.open(peer.url()));
        client.socket.sendTextMessage(json(goodConfig()));
        client.socket.sendBinaryMessage("\x01\x02");
        client.socket.sendBinaryMessage("\x03\x04");
        if (cleanClose || step.action == SpeechStep::Action::Drop) {
            QTRY_VERIFY(client.disconnected);
            if (cleanClose) QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
        } else {
            QTRY_COMPARE(client.received.size(), expected.size());
            QTest::qWait(50);
            QVERIFY(!client.disconnected);  // garbage alone does not end the stream
        }
        QCOMPARE(client.received, expected);
        QCOMPARE(peer.audioBytes(), 4);
    }
};

QTEST_GUILESS_MAIN(TestPeers)
#include "test_peers.moc"
