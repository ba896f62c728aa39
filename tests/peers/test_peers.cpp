/*
 * Qt Test cases for the two local peers. SpeechServicePeer is driven by a recording QWebSocket
 * client, and BackendPeer over raw TCP and through QNetworkAccessManager, over plain sockets and
 * over TLS with the shared test certificates. Each test starts its own peer on a fresh port and
 * drives it from the client side. It then checks two things: what the client received, and what
 * the peer recorded about connections, requests and state. The helpers at the top build a valid
 * configuration, make single requests and collect responses from a raw socket.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include "tests/peers/backend_peer.h"
#include "tests/peers/speech_service_peer.h"
#include "tests/peers/test_certificates.h"

using namespace peers;

// Registers SpeechStep as a metatype so it can be used as a QTest data column and fetched with
// QFETCH in speechMidStreamFaults.
Q_DECLARE_METATYPE(peers::SpeechStep)

namespace {

// A configuration the speech tests treat as accepted. The rejection rows each change one member of
// it, and the key parameter lets tests send a stale, empty or different key.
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

// Compact JSON, the same form the tests send as the first text frame.
QString json(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A WebSocket client that records what it receives.
struct Client {
    QWebSocket socket;
    QStringList received;
    bool disconnected = false;
    bool failed = false;

    // The lambdas capture this, so a Client must stay where it was constructed. Tests keep clients
    // as locals for the whole test.
    explicit Client(bool tls = false) {
        if (tls) socket.setSslConfiguration(TestCertificates::shared().clientConfiguration());
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& t) { received << t; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { disconnected = true; });
        // qOverload picks the error-signal overload of QWebSocket::error, since the name is
        // overloaded.
        QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [this] { failed = true; });
    }

    // Returns true only when the handshake completed. It waits for a connection, an error or a
    // disconnect, for at most 5 s, so a refused handshake returns false without using up the whole
    // timeout. A non-empty bearer becomes "Authorization: Bearer <bearer>".
    bool open(const QUrl& url, const QByteArray& bearer = {}) {
        QNetworkRequest request(url);
        if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer);
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(request);
        return QTest::qWaitFor([&] { return !connected.isEmpty() || failed || disconnected; }, 5000) &&
               !connected.isEmpty();
    }
};

// Non-JSON or non-object text gives an empty object, which makes a comparison fail instead of
// crashing.
QJsonObject parsed(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

struct Fetched {
    // This stays 0 when no HTTP response arrived, for example after a dropped connection.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// One request the way the app makes them: QNetworkAccessManager, a content type and a body.
Fetched fetch(QNetworkAccessManager& manager, const QByteArray& method, const QUrl& url,
              const QByteArray& contentType = {}, const QByteArray& body = {}, bool tls = false,
              bool accept = true) {
    // sendCustomRequest accepts any method, including GET with no body. Passing false for accept
    // leaves out the Accept header, which the 406 checks need. When nothing finishes within 10 s,
    // abort() ends the reply, so its error is set and the status is usually 0.
    QNetworkRequest request(url);
    if (!contentType.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (accept) request.setRawHeader("Accept", "application/json");
    if (tls) request.setSslConfiguration(TestCertificates::shared().clientConfiguration());
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(10000)) reply->abort();
    Fetched result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is read before deleteLater; the reply is then freed on a later pass of the event
    // loop.
    result.body = reply->readAll();
    result.error = reply->error();
    reply->deleteLater();
    return result;
}

constexpr auto kJson = "application/json";
// The form type carries a charset parameter, as the app's requests do.
constexpr auto kForm = "application/x-www-form-urlencoded; charset=utf-8";

QByteArray body(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Reads whole HTTP responses from a raw socket: status codes and bodies, in order.
struct RawClient {
    QTcpSocket socket;
    QByteArray buffer;
    QList<QPair<int, QByteArray>> responses;

    // The parser handles only responses delimited by Content-Length; a response without that
    // header is taken to have an empty body.
    explicit RawClient(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            buffer += socket.readAll();
            while (true) {
                // Loops so that several responses that arrive in one read, as pipelined requests
                // produce, are all split off.
                const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
                if (headEnd < 0) return;
                const QByteArray head = buffer.left(headEnd);
                const qsizetype at = head.toLower().indexOf("content-length:");
                // 15 is the length of "content-length:". The match is made on a lowercased copy,
                // so the header's case does not matter.
                const int length = at < 0 ? 0 : head.mid(at + 15).split('\r').value(0).trimmed().toInt();
                // Waits for more data until the whole body has arrived.
                if (buffer.size() < headEnd + 4 + length) return;
                // "HTTP/1.1 " is 9 characters long, so mid(9, 3) is the status code; "HTTP/1.1 200
                // OK" gives 200.
                responses.append({head.mid(9, 3).toInt(), buffer.mid(headEnd + 4, length)});
                buffer.remove(0, headEnd + 4 + length);
            }
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
    }
    // Sends in pieces of `piece` bytes with a pause between them, as a slow network would.
    void sendSlowly(const QByteArray& data, int piece) {
        // With a piece of 7, the request line and headers are cut inside words. The 5 ms pause
        // runs the event loop, so the pieces arrive as separate reads instead of one.
        for (qsizetype i = 0; i < data.size(); i += piece) {
            socket.write(data.mid(i, piece));
            socket.flush();
            QTest::qWait(5);
        }
    }
};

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
    // Trace: 2 bytes are below the 4-byte trigger, so nothing arrives. 5 bytes fire the token
    // step, and the 30 ms step then sends "{}". The keepalive is stored as an other text frame,
    // and the empty binary frame marks the end of audio. After it, the test expects the unreached
    // 1000-byte step, the end step, and "finished", followed by a normal close: five messages in
    // all.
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
        // QTRY_COMPARE keeps polling and running the event loop, up to its default timeout of 5 s.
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
        // The stored configuration must equal what was sent, api_key included.
        QCOMPARE(peer.configs().value(0), goodConfig());
        QCOMPARE(peer.lastConnection().otherTextFrames, QList<QByteArray>{"{\"type\":\"keepalive\"}"});
        QVERIFY(peer.lastConnection().finishedSent);
    }

    void speechMemberOrder() {
        // Expects the top-level member names in the order they appear in the text, where
        // QJsonObject would sort them: nested names are skipped, and an escaped quote or a comma
        // and brace inside a string do not end a member. Text that is not an object gives an empty
        // list.
        QCOMPARE(SpeechServicePeer::memberOrder(
                     " {\"b\":1, \"a\" : {\"x\":[1,{\"y\":2}]}, \"c\\\"q\":\"s,}\", \"d\":[]}"),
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
        // Audio sent before any text frame must be refused with 400.
        QTest::newRow("audio first") << QString() << true << 400 << "before the configuration";
    }
    void speechRejectsBadConfiguration() {
        QFETCH(QString, first);
        QFETCH(bool, binaryFirst);
        QFETCH(int, code);
        QFETCH(QString, messagePart);
        SpeechServicePeer peer;
        QVERIFY(peer.listen());
        // Only "stale" fails the validator, so only the "rejected key" row expects 401; every
        // other row is refused with 400 before the key is checked.
        peer.setApiKeyValidator([](const QString& key) { return key != QLatin1String("stale"); });
        // A zero-byte trigger would fire as soon as a configuration was accepted, so receiving
        // exactly one message below proves the script never started.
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
        // Row 0 closes the TCP connection instead of answering the upgrade with a status.
        peer.refuseConnections(2, status);
        for (int attempt = 0; attempt < 2; ++attempt) {
            Client refused;
            QVERIFY(!refused.open(peer.url(), "k"));
        }
        Client client;
        QVERIFY(client.open(peer.url(), "k"));
        // Refused attempts count as attempts and keep their headers, but only the accepted one
        // counts as a connection.
        QCOMPARE(peer.attemptCount(), 3);
        QCOMPARE(peer.refusedCount(), 2);
        // This is polled, because the peer may record the connection after the client has already
        // seen connected.
        QTRY_COMPARE(peer.connectionCount(), 1);
        QCOMPARE(peer.attemptHeaders().size(), 3);
    }

    void speechHeldAndDelayedHandshakes() {
        SpeechServicePeer peer;
        QVERIFY(peer.listen());
        // With holding on, the peer announces each upgrade through handshakeHeld and does not
        // answer it until releaseHandshakes().
        peer.setHoldHandshakes(true);
        QSignalSpy held(&peer, &SpeechServicePeer::handshakeHeld);
        Client client;
        QSignalSpy connected(&client.socket, &QWebSocket::connected);
        client.socket.open(peer.url());
        QTRY_COMPARE(held.size(), 1);
        // The 100 ms wait shows that the held handshake does not complete on its own.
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
        // 140 against the 150 ms delay leaves 10 ms of slack for timer granularity.
        QVERIFY(timer.elapsed() >= 140);
        QCOMPARE(peer.connectionCount(), 2);
    }

    void speechRequiresBearerWhenAsked() {
        SpeechServicePeer peer;
        QVERIFY(peer.listen());
        peer.setRequireBearer(true);
        Client without;
        // Without a bearer header the upgrade is refused, so open() returns false.
        QVERIFY(!without.open(peer.url()));
        Client with;
        QVERIFY(with.open(peer.url(), "key-1"));
        // A bearer key that differs from the configuration's key is an invalid key.
        with.socket.sendTextMessage(json(goodConfig("key-2")));
        QTRY_VERIFY(with.disconnected);
        QCOMPARE(parsed(with.received.value(0)).value("error_code").toInt(), 401);
    }

    // Like the real service: the last words come a while after the end of the audio, and what was
    // still tentative is confirmed then.
    void speechFinalisesAfterTheEndOfAudio() {
        // The script sends "Hel" as final and "lo" as interim. After the end of audio, the peer
        // waits 300 ms, confirms "lo" as final, and sends "finished" with an empty token list. 280
        // allows 20 ms of slack. The messages are compared as exact text, so member order and
        // spacing are part of the expectation.
        SpeechServicePeer peer;
        QVERIFY(peer.listen());
        peer.setScript({SpeechStep::afterBytes(2).tokens({{"Hel", true}, {"lo", false}})});
        peer.setEndOfAudioDelay(300);
        Client client;
        QVERIFY(client.open(peer.url()));
        client.socket.sendTextMessage(json(goodConfig()));
        client.socket.sendBinaryMessage("\x01\x02");
        QTRY_COMPARE(client.received.size(), 1);
        QElapsedTimer sinceEnd;
        sinceEnd.start();
        client.socket.sendBinaryMessage(QByteArray());
        QTRY_VERIFY(client.disconnected);
        QVERIFY(sinceEnd.elapsed() >= 280);
        QCOMPARE(client.received.mid(1), QStringList({R"({"tokens":[{"is_final":true,"text":"lo"}]})",
                                                      R"({"finished":true,"tokens":[]})"}));
    }

    // Faults in the middle of the stream: what the client sees, and whether the close was clean.
    void speechMidStreamFaults_data() {
        QTest::addColumn<SpeechStep>("step");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("cleanClose");
        // error sends a JSON error and closes normally; raw sends text and keeps the socket open;
        // drop cuts TCP without a close frame; close closes normally without sending anything.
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
        // A drop ends the connection without a clean close, so only the disconnect is awaited and
        // the close code is not checked.
        if (cleanClose || step.action == SpeechStep::Action::Drop) {
            QTRY_VERIFY(client.disconnected);
            if (cleanClose) QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
        } else {
            QTRY_COMPARE(client.received.size(), expected.size());
            // After the raw text arrives, the test waits 50 ms more before checking that the
            // connection stayed open.
            QTest::qWait(50);
            QVERIFY(!client.disconnected);  // garbage alone does not end the stream
        }
        QCOMPARE(client.received, expected);
        // Both 2-byte frames count, so the step at 4 bytes fires after the second one.
        QCOMPARE(peer.audioBytes(), 4);
    }

    // --- backend ---

    // Requests split across many TCP segments, two on one kept-alive connection, a pipelined pair in
    // one write, a chunked body, and the close the client asks for.
    void backendParsesRequestsOnRawSocket() {
        // All four requests are sent over one kept-alive socket, so the peer must carry unparsed
        // bytes over from one request to the next.
        BackendPeer peer;
        QVERIFY(peer.listen());
        RawClient client(peer.port());
        const QByteArray json = R"({"subid":"u1"})";
        const QByteArray first =
            "POST /api/users/userdata HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            QByteArray::number(json.size()) + "\r\n\r\n" + json;
        client.sendSlowly(first, 7);
        QTRY_COMPARE(client.responses.size(), 1);
        QCOMPARE(client.responses[0].first, 200);
        QCOMPARE(QJsonDocument::fromJson(client.responses[0].second).object().value("subData").toObject(),
                 BackendPeer::defaultSubData());

        // Pipelined: a form request and a GET in one write.
        const QByteArray form = "authentikId=u%2B1&email=a%40b.c&name=Ann+Lee";
        // Two requests in one write: the form body is exactly Content-Length bytes, and the GET
        // starts directly after it.
        client.socket.write(
            "POST /api/users HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: " +
            QByteArray::number(form.size()) + "\r\n\r\n" + form +
            "GET /api/postprocess/modes HTTP/1.1\r\nHost: x\r\nAccept: application/json\r\n\r\n");
        QTRY_COMPARE(client.responses.size(), 3);
        QCOMPARE(client.responses[1].first, 200);
        QCOMPARE(client.responses[2].second, QByteArray(R"({"modes":[]})"));
        QCOMPARE(peer.users().size(), 1);
        QCOMPARE(peer.users()[0].authentikId, QStringLiteral("u+1"));  // %2B is a plus, '+' a space
        QCOMPARE(peer.users()[0].email, QStringLiteral("a@b.c"));
        QCOMPARE(peer.users()[0].name, QStringLiteral("Ann Lee"));

        // Chunked body, then Connection: close.
        client.sendSlowly(
            "POST /api/transcripts/usage-history HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
            "6\r\n{\"subi\r\n8;ext=1\r\nd\":\"u1\"}\r\n0\r\n\r\n",
            11);
        QTRY_COMPARE(client.responses.size(), 4);
        QCOMPARE(client.responses[3].second, QByteArray(R"({"sessions":[]})"));
        // Connection: close makes the peer close the socket after the fourth response.
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);

        QCOMPARE(peer.requests().size(), 4);
        // All requests share connection id 1, which shows the split, pipelined and chunked
        // requests were parsed on the first and only connection.
        for (const HttpRequest& request : peer.requests()) QCOMPARE(request.connectionId, 1);
        QCOMPARE(peer.lastRequest("/api/transcripts/usage-history")->json().value("subid").toString(), "u1");
        // The header is looked up by its lowercase name while the request sent "Content-Type".
        QCOMPARE(peer.lastRequest("/api/users")->header("content-type"),
                 QByteArray("application/x-www-form-urlencoded"));
    }

    void backendRejectsMalformedRequests_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        QTest::newRow("request line") << QByteArray("NONSENSE\r\n\r\n") << 400;
        // Each malformed request gets one 400 response, and the peer then closes the connection.
        QTest::newRow("content length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n") << 400;
        QTest::newRow("chunk size") << QByteArray(
                                           "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
                                    << 400;
        QTest::newRow("header") << QByteArray("GET / HTTP/1.1\r\nno colon here\r\n\r\n") << 400;
    }
    void backendRejectsMalformedRequests() {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        BackendPeer peer;
        QVERIFY(peer.listen());
        RawClient client(peer.port());
        client.socket.write(raw);
        QTRY_COMPARE(client.responses.size(), 1);
        QCOMPARE(client.responses[0].first, status);
        QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
    }

    // Each endpoint through QNetworkAccessManager, plain and TLS: good requests change the state the
    // later replies show; requests a real backend would refuse get 400 with the error envelope.
    void backendEndpoints_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("tls") << true;
    }
    void backendEndpoints() {
        QFETCH(bool, tls);
        BackendPeer peer;
        QVERIFY(tls ? peer.listenTls(TestCertificates::shared().serverConfiguration()) : peer.listen());
        QVERIFY(peer.baseUrl().startsWith(tls ? "https://127.0.0.1:" : "http://127.0.0.1:"));
        QNetworkAccessManager manager;
        const auto post = [&](const QString& path, const char* type, const QByteArray& data) {
            return fetch(manager, "POST", peer.url(path), type, data, tls);
        };

        QCOMPARE(fetch(manager, "GET", QUrl(peer.baseUrl()), {}, {}, tls).status, 200);

        // The issued key is used by the later token and duration reports, so the steps below
        // depend on this one succeeding.
        const Fetched key = post("/api/auth/quillon-key", kForm, "authID=u1&isNotSaved=true");
        QCOMPARE(key.status, 200);
        const QString apiKey = key.json().value("api_key").toString();
        QVERIFY(peer.isIssuedKey(apiKey));

        // The text contains '&' and quotes, so it is percent-encoded; a raw '&' would split the
        // form field.
        const QByteArray tokenText = R"({"text":"Hi & bye","is_final":true})";
        QCOMPARE(post("/api/audio/token", kForm,
                      "token=" + QUrl::toPercentEncoding(apiKey) +
                          "&tokenText=" + QUrl::toPercentEncoding(tokenText) + "&authID=u1")
                     .status,
                 200);
        QCOMPARE(peer.tokenReports().size(), 1);
        QCOMPARE(peer.tokenReports()[0].tokenText, tokenText);
        QCOMPARE(peer.tokenReports()[0].token, apiKey);

        // The 61 seconds reported here show up afterwards in the user data and the usage history;
        // this is how the test checks that the peer keeps state between requests.
        QCOMPARE(post("/api/audio/saveDuration", kJson,
                      body({{"token", apiKey}, {"authID", "u1"}, {"durationSeconds", 61}}))
                     .status,
                 200);
        QCOMPARE(peer.durationReports().size(), 1);
        QCOMPARE(peer.durationReports()[0].durationSeconds, QJsonValue(61));
        const QJsonObject subData =
            post("/api/users/userdata", kJson, body({{"subid", "u1"}})).json()["subData"].toObject();
        QCOMPARE(subData.value("currentMonthUsageSeconds").toInt(), 61);
        const QJsonArray sessions = post("/api/transcripts/usage-history", kJson, body({{"subid", "u1"}}))
                                        .json()["sessions"]
                                        .toArray();
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions[0].toObject().value("durationSeconds").toInt(), 61);

        QVERIFY(!post("/api/users/desktop-preferences/get", kJson, body({{"subid", "u1"}}))
                     .json()
                     .contains("Preferences"));
        // A fixed stamp makes updatedAt predictable: it comes back as ISO 8601 with milliseconds
        // and a trailing Z.
        peer.setPreferencesSaveStamp(QDateTime(QDate(2025, 3, 4), QTime(10, 5), Qt::UTC));
        const Fetched saved = post("/api/users/desktop-preferences/save", kJson,
                                   body({{"subid", "u1"},
                                         {"languageHints", QJsonArray{"de"}},
                                         {"contextTerms", QJsonArray{"Kelvane"}},
                                         {"updatedAt", QJsonValue()}}));
        QCOMPARE(saved.json()["Preferences"].toObject().value("updatedAt").toString(),
                 "2025-03-04T10:05:00.000Z");
        QCOMPARE(
            post("/api/users/desktop-preferences/get", kJson, body({{"subid", "u1"}})).json()["Preferences"],
            saved.json()["Preferences"]);

        peer.setModes({BackendPeer::mode("tr-de", "German", "DE", "#FF3B30", "control+d", "German")});
        QCOMPARE(fetch(manager, "GET", peer.url("/api/postprocess/modes"), {}, {}, tls)
                     .json()["modes"]
                     .toArray()
                     .size(),
                 1);
        // Without a configured output, the reply is the transcript followed by the mode id in
        // brackets; setPostProcessOutput replaces it for that mode.
        const Fetched run = post("/api/postprocess/run", kJson,
                                 body({{"subId", "u1"}, {"modeId", "tr-de"}, {"transcript", "hello"}}));
        QCOMPARE(run.json().value("output").toString(), "hello [tr-de]");
        peer.setPostProcessOutput("tr-de", "hallo");
        QCOMPARE(post("/api/postprocess/run", kJson,
                      body({{"subId", "u1"}, {"modeId", "tr-de"}, {"transcript", "hello"}}))
                     .json()
                     .value("output")
                     .toString(),
                 "hallo");

        // The mode endpoints answer only clients that accept JSON.
        QCOMPARE(fetch(manager, "GET", peer.url("/api/postprocess/modes"), {}, {}, tls, false).status, 406);
        QCOMPARE(fetch(manager, "POST", peer.url("/api/postprocess/run"), kJson,
                       body({{"subId", "u1"}, {"modeId", "tr-de"}, {"transcript", "hello"}}), tls, false)
                     .status,
                 406);

        // What a real backend refuses.
        const struct {
            const char* path;
            const char* type;
            QByteArray data;
        } refused[] = {
            {"/api/auth/quillon-key", kForm, "isNotSaved=true"},
            {"/api/auth/quillon-key", kJson, R"({"authID":"u1"})"},
            {"/api/users/userdata", kForm, "subid=u1"},
            {"/api/users/userdata", kJson, R"({"subId":"u1"})"},
            {"/api/users/userdata", kJson, "[]"},
            {"/api/audio/saveDuration", kJson, R"({"token":"k","authID":"u1","durationSeconds":"61"})"},
            {"/api/audio/saveDuration", kJson, R"({"authID":"u1","durationSeconds":61})"},
            {"/api/audio/saveDuration", kJson, R"({"token":"k","authID":"u1","durationSeconds":1e12})"},
            {"/api/postprocess/run", kJson, R"({"subid":"u1","modeId":"m","transcript":"t"})"},
            {"/api/users/desktop-preferences/save", kJson,
             R"({"subid":"u1","languageHints":"de","contextTerms":[]})"},
        };
        for (const auto& bad : refused) {
            const Fetched reply = post(bad.path, bad.type, bad.data);
            QVERIFY2(reply.status == 400 && reply.json().value("IsError").toBool(), bad.path);
        }
        QCOMPARE(post("/api/nothing", kJson, "{}").status, 404);
        // An endpoint that exists but is called with the wrong method gets 405, while an unknown
        // path gets 404.
        QCOMPARE(fetch(manager, "GET", peer.url("/api/users/userdata"), {}, {}, tls).status, 405);
        QVERIFY(peer.requests().size() > 10);
    }

    // Test state lives in the server's store and comes back in the server's shapes; rows the
    // store cannot hold are answered as set.
    void backendSettersWriteThroughTheStore() {
        BackendPeer peer;
        QVERIFY(peer.listen());
        QNetworkAccessManager manager;
        const auto post = [&](const QString& path, const QJsonObject& object) {
            return fetch(manager, "POST", peer.url(path), kJson, body(object)).json();
        };
        const auto row = [](const char* date, int seconds) {
            return QJsonObject{{"date", date}, {"durationSeconds", seconds}};
        };

        // The reply lists sessions newest first, whatever order the setters stored them in; the
        // expected array is therefore ordered by descending date.
        peer.setUsageSessions("u1", {row("2025-03-04T10:00:00.000Z", 5), row("2025-03-05T10:00:00.000Z", 7)});
        peer.addUsageSession("u1", QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC), 9);
        QCOMPARE(post("/api/transcripts/usage-history", {{"subid", "u1"}}).value("sessions").toArray(),
                 (QJsonArray{row("2025-03-05T10:00:00.000Z", 7), row("2025-03-04T10:00:00.000Z", 5),
                             row("2025-03-01T08:00:00.000Z", 9)}));
        // Rows with no duration or a date-only value are returned exactly as set.
        const QJsonArray odd{QJsonObject{{"date", "2025-03-04"}}, row("2025-03-05", 3)};
        peer.setUsageSessions("u1", odd);
        QCOMPARE(post("/api/transcripts/usage-history", {{"subid", "u1"}}).value("sessions").toArray(), odd);
        peer.setUsageSessions("u1", {});
        QCOMPARE(post("/api/transcripts/usage-history", {{"subid", "u1"}}).value("sessions").toArray(),
                 QJsonArray());

        const QJsonObject stored{
            {"languageHints", QJsonArray{"de"}}, {"contextTerms", QJsonArray{}}, {"updatedAt", QJsonValue()}};
        peer.setDesktopPreferences("u1", stored);
        QCOMPARE(post("/api/users/desktop-preferences/get", {{"subid", "u1"}}).value("Preferences"),
                 QJsonValue(stored));
        peer.clearDesktopPreferences("u1");
        QVERIFY(!peer.desktopPreferences("u1"));

        // With the identity check on, a body that names someone else is the server's 401.
        peer.requireBearerIdentity([](const QString& token) -> std::optional<QString> {
            if (token == "t1") return QStringLiteral("u1");
            return std::nullopt;
        });
        QNetworkRequest request(peer.url("/api/users/userdata"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, kJson);
        request.setRawHeader("Authorization", "Bearer t1");
        // The same token, t1, maps to u1, so a body naming u1 is answered with 200 and one naming
        // u2 with 401.
        for (const char* subid : {"u1", "u2"}) {
            // unique_ptr deletes each reply at the end of its iteration.
            std::unique_ptr<QNetworkReply> reply(manager.post(request, body({{"subid", subid}})));
            QTRY_VERIFY(reply->isFinished());
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                     subid == QByteArray("u1") ? 200 : 401);
        }
    }

    void backendFaults() {
        BackendPeer peer;
        QVERIFY(peer.listen());
        QNetworkAccessManager manager;
        const QString path = "/api/users/userdata";
        const auto call = [&] {
            return fetch(manager, "POST", peer.url(path), kJson, body({{"subid", "u1"}}));
        };

        // times(1) limits the fault to one request, so the next call gets the normal reply.
        peer.setFault(path, BackendFault::status(500, "oops").times(1));
        Fetched reply = call();
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray("oops"));
        QCOMPARE(call().status, 200);  // used up after one request

        peer.setFault(path, BackendFault::malformed());
        reply = call();
        // A malformed fault keeps status 200 but sends a body that is not valid JSON.
        QCOMPARE(reply.status, 200);
        QVERIFY(QJsonDocument::fromJson(reply.body).isNull());

        peer.setFault(path, BackendFault::drop());
        QVERIFY(call().error != QNetworkReply::NoError);

        peer.setFault(path, BackendFault::delay(200));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(call().status, 200);
        // 190 against the 200 ms delay leaves 10 ms of slack.
        QVERIFY(timer.elapsed() >= 190);

        // Held requests are answered, normally, only when released.
        peer.setFault(path, BackendFault::hold());
        // manager.post is called directly because fetch would block until the reply finished, and
        // a held request never finishes before releaseHeld.
        QNetworkReply* held = manager.post(
            [&] {
                QNetworkRequest request(peer.url(path));
                request.setHeader(QNetworkRequest::ContentTypeHeader, kJson);
                return request;
            }(),
            body({{"subid", "u1"}}));
        QTRY_COMPARE(peer.heldCount(path), 1);
        QTest::qWait(100);
        QVERIFY(!held->isFinished());
        peer.releaseHeld(path);
        QTRY_VERIFY(held->isFinished());
        QCOMPARE(held->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        delete held;
        QCOMPARE(call().status, 200);  // the hold was lifted
    }
};

// A QCoreApplication main with no GUI. The moc include is needed because the Q_OBJECT class is
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestPeers)
#include "test_peers.moc"
