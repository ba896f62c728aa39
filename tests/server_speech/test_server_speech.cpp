// The speech endpoint over real sockets: recognition of synthesised speech
// through the app's own streaming client, and the protocol's error paths.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "app/platform/file_audio_recorder.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/network/backend_http_client.h"
#include "server/speech/pcm_converter.h"
#include "server/speech/speech_recognizer.h"
#include "server/speech/speech_session_hub.h"
#include "tests/peers/backend_peer.h"
#include "tests/server_speech/flite_speech.h"
#include "tests/support/coro_wait.h"

using namespace Qt::StringLiterals;

namespace {

// Two minutes: used wherever a test waits on the recogniser itself, such as warm-up, finishing and
// the close after the last audio, rather than on the network alone.
constexpr int kRecognitionTimeoutMs = 120000;

// One usage report from the hub, copied so tests can check who was charged and for how many
// seconds; init empties the list before each test, so a test sees only its own streams.
struct UsageRecord {
    QString userId;
    double seconds = 0;
};

// A raw protocol client: what a misbehaving or vanishing app would send.
class RawClient : public QObject {
public:
    // Each text frame is parsed as a JSON object and kept in arrival order; text that is not a
    // JSON object is kept as an empty object. The Authorization header is sent only for a
    // non-empty bearer, so an empty one means no header at all. The socket opens asynchronously,
    // so callers must use waitOpen before sending.
    explicit RawClient(const QUrl& url, const QByteArray& bearer = {}) {
        connect(&socket, &QWebSocket::textMessageReceived, this,
                [this](const QString& text) { messages << QJsonDocument::fromJson(text.toUtf8()).object(); });
        connect(&socket, &QWebSocket::disconnected, this, [this] { disconnected = true; });
        QNetworkRequest request(url);
        if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer);
        socket.open(request);
    }

    // Polls the socket state for up to 10 s and returns false on timeout, so QVERIFY fails instead
    // of sending into a closed socket.
    bool waitOpen() {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000);
    }

    // Returns the first message that carries an error_code, so a later message cannot replace the
    // error the test checks.
    std::optional<QJsonObject> error() const {
        for (const QJsonObject& message : messages) {
            if (message.contains(u"error_code"_s)) return message;
        }
        return std::nullopt;
    }

    // True only when the most recent message has finished set: a finished flag followed by any
    // other message no longer counts.
    bool finished() const { return !messages.isEmpty() && messages.last().value(u"finished"_s).toBool(); }

    // Joins the text of every final token across all messages with no separator added, so the
    // exact phrase comparisons rely on the spacing inside the token texts themselves.
    QString finalText() const {
        QString text;
        for (const QJsonObject& message : messages) {
            for (const QJsonValue& token : message.value(u"tokens"_s).toArray()) {
                if (token[u"is_final"_s].toBool()) text += token[u"text"_s].toString();
            }
        }
        return text;
    }

    QWebSocket socket;
    QList<QJsonObject> messages;
    bool disconnected = false;
};

// Starts from the app's own configuration message and patches the format by plain text
// replacement. This only works while that message contains exactly "sample_rate":16000 and
// "num_channels":1; otherwise the replacement silently changes nothing. With the defaults, the
// message is left as built; configText(k, 48000, 2) rewrites both fields.
QString configText(const QString& key, int sampleRate = 16000, int channels = 1,
                   const QStringList& hints = {u"en"_s}) {
    return QString::fromUtf8(TranscriptionService::buildConfigMessage(key, hints, {}))
        .replace(u"\"sample_rate\":16000"_s, u"\"sample_rate\":%1"_s.arg(sampleRate))
        .replace(u"\"num_channels\":1"_s, u"\"num_channels\":%1"_s.arg(channels));
}

// Word-level edit distance.
int wordErrors(const QString& actual, const QString& expected) {
    // Empty parts are skipped, so doubled or trailing spaces never count as words. For example, "a
    // b c" against "a x c" gives 1.
    return speechtest::wordErrors(actual.split(u' ', Qt::SkipEmptyParts),
                                  expected.split(u' ', Qt::SkipEmptyParts));
}

}  // namespace

// One WebSocket server, session hub and backend peer are built once in initTestCase and shared by
// every test function. Only the usage list is reset between tests.
class TestServerSpeech : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void recognisesSpeechThroughTheAppClient_data();
    void recognisesSpeechThroughTheAppClient();
    void finalisesAtPauses();
    void resamplesOtherFormats();
    void refusesBadStreams_data();
    void refusesBadStreams();
    void survivesGarbageAudio();
    void countsAClientThatVanishes();
    void servesTenStreamsAtOnce();
    void loadsDecodersOnManyThreadsAtOnce();
    void converterIsSplitIndependent_data();
    void converterIsSplitIndependent();

private:
    // The phrase spoken by flite into a 16 kHz mono WAV file.
    QString speak(const QString& phrase);
    // The tests treat the returned bytes as 16 kHz mono 16-bit audio, so 32000 bytes make one
    // second.
    QByteArray pcmOf(const QString& wavPath) { return FileAudioRecorder::readPcm(wavPath); }
    QString issueKey();

    // Holds the WAV and raw files, removed with the fixture.
    QTemporaryDir m_dir;
    std::unique_ptr<peers::BackendPeer> m_backend;
    std::unique_ptr<QWebSocketServer> m_server;
    std::unique_ptr<SpeechSessionHub> m_hub;
    // Appended by the hub's usage callback, on the thread that runs this object's event loop, and
    // read with QTRY so late reports are awaited.
    QList<UsageRecord> m_usage;
    QUrl m_url;
    // Counter behind the phrase-N.wav names, so each spoken phrase gets its own file.
    int m_files = 0;
};

// Missing flite fails the whole case at once, because most tests need real speech.
void TestServerSpeech::initTestCase() {
    QVERIFY2(!QStandardPaths::findExecutable(u"flite"_s).isEmpty(),
             "flite is needed (scripts/install-deps.sh --test)");
    QVERIFY(m_dir.isValid());
    m_backend = std::make_unique<peers::BackendPeer>();
    QVERIFY(m_backend->listen());
    m_hub = std::make_unique<SpeechSessionHub>(
        [this](const QString& key) {
            // Any key the backend peer issued is granted to user-1. Any other key gets a default
            // grant, which the "unknown key" row expects to be refused with 401.
            return m_backend->isIssuedKey(key) ? SpeechGrant{u"user-1"_s, -1} : SpeechGrant{};
        },
        [this](const SpeechUsage& usage) {
            // Every report is recorded, including those for failed or aborted streams, which
            // refusesBadStreams and countsAClientThatVanishes depend on.
            m_usage.append({usage.userId, usage.seconds});
        },
        // Room and time for servesTenStreamsAtOnce, which tests isolation, not pace or deadlines.
        16, speech::SessionLimits{60000, 20000, 5000, 30, 1 << 20});
    m_server = std::make_unique<QWebSocketServer>(u"speech"_s, QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port; m_url is built from the port actually bound.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    // Drains every pending connection, because one newConnection signal may stand for several
    // sockets.
    connect(m_server.get(), &QWebSocketServer::newConnection, m_hub.get(), [this] {
        while (QWebSocket* socket = m_server->nextPendingConnection()) m_hub->accept(socket);
    });
    m_url = QUrl(u"ws://127.0.0.1:%1/transcribe-websocket"_s.arg(m_server->serverPort()));

    // One stream first, so the model is loaded before the timed ones.
    RawClient warmUp(m_url);
    QVERIFY(warmUp.waitOpen());
    // 3200 bytes are 1600 samples, 0.1 s at 16 kHz mono. The empty binary frame that follows marks
    // the end of the audio. This warm-up's usage record is discarded by init before the first test
    // runs.
    warmUp.socket.sendTextMessage(configText(issueKey()));
    warmUp.socket.sendBinaryMessage(QByteArray(3200, '\0'));
    warmUp.socket.sendBinaryMessage(QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(warmUp.finished(), kRecognitionTimeoutMs);
}

// Without this, the warm-up and earlier tests would break the m_usage size checks, which count
// from zero.
void TestServerSpeech::init() {
    m_usage.clear();
}

// The server goes first so no new socket reaches the hub. The hub goes before the backend because
// its grant callback dereferences m_backend.
void TestServerSpeech::cleanupTestCase() {
    m_server.reset();
    m_hub.reset();
    m_backend.reset();
}

QString TestServerSpeech::speak(const QString& phrase) {
    // A fresh numbered file per call, so phrases spoken in one test never overwrite each other.
    const QString path = m_dir.filePath(u"phrase-%1.wav"_s.arg(++m_files));
    QProcess flite;
    flite.start(u"flite"_s, {u"-voice"_s, u"rms"_s, u"-t"_s, phrase, u"-o"_s, path});
    // Returns an empty path on a timeout or a nonzero exit; callers check isEmpty before using it.
    if (!flite.waitForFinished(60000) || flite.exitCode() != 0) return {};
    return path;
}

QString TestServerSpeech::issueKey() {
    const auto client = buildBoundedHttpClient();
    // Blocks on the coroutine with a 10 s bound, posting the same authID the service tests use. It
    // returns an empty string when the body is not JSON or has no api_key.
    const auto response = QCoro::waitFor(
        client->postForm(m_backend->url(u"/api/auth/quillon-key"_s), {{u"authID"_s, u"auth-1"_s}}, 10000));
    return QJsonDocument::fromJson(response.body).object().value(u"api_key"_s).toString();
}

void TestServerSpeech::recognisesSpeechThroughTheAppClient_data() {
    QTest::addColumn<QString>("phrase");
    QTest::newRow("dictation") << u"this is a test of the dictation system"_s;
    QTest::newRow("pangram") << u"the quick brown fox jumps over the lazy dog"_s;
}

void TestServerSpeech::recognisesSpeechThroughTheAppClient() {
    QFETCH(QString, phrase);
    // The real file is streamed by the app's recorder, so this test goes through the whole client
    // path, not a raw socket.
    const QString wav = speak(phrase);
    QVERIFY(!wav.isEmpty());

    TranscriptionServiceSetup setup;
    auto recorder = std::make_unique<FileAudioRecorder>(wav, 20);
    FileAudioRecorder* file = recorder.get();
    setup.recorder = std::move(recorder);
    setup.backendBaseUrl = m_backend->baseUrl();
    setup.speechServiceUrl = m_url.toString();
    // Stopping must wait for the server's last final tokens, which can take as long as recognition
    // itself.
    setup.timings.finishWaitMs = kRecognitionTimeoutMs;
    TranscriptionService service(std::move(setup));

    // What the user sees while still speaking.
    QStringList whileSpeaking;
    bool spoken = false;
    // The flag flips when the recorder reaches the end of the file. Text emitted before that
    // proves results arrive while audio is still being sent.
    connect(file, &FileAudioRecorder::endOfFile, this, [&] { spoken = true; });
    connect(&service, &TranscriptionService::transcriptStream, this, [&](const QString& text) {
        if (!spoken && !text.isEmpty()) whileSpeaking << text;
    });

    // The backend peer lives across tests and rows, so only reports made after this point belong
    // to this run.
    const qsizetype earlier = m_backend->tokenReports().size();
    const auto started = QCoro::waitFor(testing::capturedVoid(service.start(u"auth-1"_s)));
    QVERIFY2(!started.failure, qPrintable(started.failureText));
    // Stop is called only after all audio was read, so stop never cuts the phrase short.
    QTRY_VERIFY_WITH_TIMEOUT(spoken, 30000);
    QCoro::waitFor(service.stop());

    // The lattice pass hears "jumped" in flite's pangram: one word may differ.
    QVERIFY2(wordErrors(service.text(), phrase) <= 1, qPrintable(service.text()));
    // The words came as final tokens (each reported to the backend), not as
    // leftover guesses the client promoted at the end.
    const auto reported = [this, earlier] {
        QString text;
        for (const auto& report : m_backend->tokenReports().mid(earlier))
            text += QJsonDocument::fromJson(report.tokenText).object().value(u"text"_s).toString();
        return text;
    };
    // QTRY because token reports may reach the backend after stop returns.
    QTRY_COMPARE(reported(), service.text());
    QVERIFY2(!whileSpeaking.isEmpty(), "no partial text before the end of the speech");

    QTRY_COMPARE(m_usage.size(), 1);
    QCOMPARE(m_usage[0].userId, u"user-1"_s);
    // 32000 bytes per second is 16000 samples of 2 bytes each; comparing hundredths allows
    // rounding. For example, 96000 bytes must be counted as 3.00 s.
    QCOMPARE(qRound(m_usage[0].seconds * 100), qRound(pcmOf(wav).size() / 32000.0 * 100));
}

void TestServerSpeech::finalisesAtPauses() {
    // Two sentences with a second of silence between them, sent at once.
    const QByteArray first = pcmOf(speak(u"this is a test of the dictation system"_s));
    const QByteArray second = pcmOf(speak(u"the quick brown fox jumps over the lazy dog"_s));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    RawClient client(m_url);
    QVERIFY(client.waitOpen());
    client.socket.sendTextMessage(configText(issueKey()));
    // 32000 zero bytes are one second of silence, the pause that should make the first sentence
    // final.
    client.socket.sendBinaryMessage(first + QByteArray(32000, '\0'));
    // The first sentence is final before the end of the audio is announced.
    QTRY_COMPARE_WITH_TIMEOUT(client.finalText(), u"this is a test of the dictation system"_s,
                              kRecognitionTimeoutMs);
    // Proves the first sentence was finalised by the pause, not by the end of the stream.
    QVERIFY(!client.finished());
    client.socket.sendBinaryMessage(second);
    client.socket.sendBinaryMessage(QByteArray());
    // The close comes after the finished message, so once disconnected the message list is
    // complete.
    QTRY_VERIFY_WITH_TIMEOUT(client.disconnected, kRecognitionTimeoutMs);
    QVERIFY(client.finished());
    // The decoder adapts to the channel after the first utterance, so a word
    // of the second may come out differently.
    const QString expected =
        u"this is a test of the dictation system the quick brown fox jumps over the lazy dog"_s;
    QVERIFY2(wordErrors(client.finalText(), expected) <= 1, qPrintable(client.finalText()));
}

void TestServerSpeech::resamplesOtherFormats() {
    const QString wav = speak(u"the quick brown fox jumps over the lazy dog"_s);
    const QString raw = m_dir.filePath(u"stereo48k.raw"_s);
    QProcess sox;
    // Converts the same phrase to 48 kHz stereo s16le raw, so the server must downmix and resample
    // it itself.
    sox.start(u"sox"_s, {wav, u"-r"_s, u"48000"_s, u"-c"_s, u"2"_s, u"-b"_s, u"16"_s, u"-e"_s, u"signed"_s,
                         u"-t"_s, u"raw"_s, raw});
    QVERIFY(sox.waitForFinished(60000) && sox.exitCode() == 0);
    QFile file(raw);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray pcm = file.readAll();

    RawClient client(m_url);
    QVERIFY(client.waitOpen());
    client.socket.sendTextMessage(configText(issueKey(), 48000, 2));
    // Frames that split samples and stereo pairs.
    for (qsizetype at = 0; at < pcm.size(); at += 3333) client.socket.sendBinaryMessage(pcm.mid(at, 3333));
    client.socket.sendBinaryMessage(QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(client.disconnected, kRecognitionTimeoutMs);
    QVERIFY(client.finished());
    QVERIFY2(wordErrors(client.finalText(), u"the quick brown fox jumps over the lazy dog"_s) <= 1,
             qPrintable(client.finalText()));
    QTRY_COMPARE(m_usage.size(), 1);
    // 192000 bytes per second is 48000 frames of 2 channels with 2 bytes each: usage is counted
    // from the declared input format, not from the converted audio.
    QCOMPARE(qRound(m_usage[0].seconds * 100), qRound(pcm.size() / 192000.0 * 100));
}

void TestServerSpeech::refusesBadStreams_data() {
    QTest::addColumn<QVariantList>("frames");  // QString: text frame, QByteArray: binary frame
    QTest::addColumn<QByteArray>("bearer");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    // "@key" in a text frame stands for a key the backend issued.
    QTest::newRow("unknown key") << QVariantList{configText(u"not-a-key"_s)} << QByteArray() << 401
                                 << u"invalid or has expired"_s;
    QTest::newRow("bearer contradicts the key")
        << QVariantList{configText(u"@key"_s)} << QByteArray("another-key") << 401 << u"invalid"_s;
    QTest::newRow("no key at all") << QVariantList{configText(QString())} << QByteArray() << 401
                                   << u"No temporary key"_s;
    QTest::newRow("language other than English")
        << QVariantList{configText(u"@key"_s, 16000, 1, {u"de"_s})} << QByteArray() << 400
        << u"Language \"de\" is not available: this speech service recognises English only"_s;
    QTest::newRow("English among others") << QVariantList{configText(u"@key"_s, 16000, 1, {u"en"_s, u"fr"_s})}
                                          << QByteArray() << 400 << u"English only"_s;
    QTest::newRow("sample rate as text") << QVariantList{configText(u"@key"_s).replace(
                                                u"\"sample_rate\":16000"_s, u"\"sample_rate\":\"16000\""_s)}
                                         << QByteArray() << 400 << u"\"sample_rate\" must be"_s;
    QTest::newRow("hints not strings") << QVariantList{configText(u"@key"_s).replace(
                                              u"\"language_hints\":[\"en\"]"_s, u"\"language_hints\":[1]"_s)}
                                       << QByteArray() << 400 << u"\"language_hints\" must be"_s;
    QTest::newRow("key not a string") << QVariantList{u"{\"api_key\":42,\"audio_format\":\"s16le\"}"_s}
                                      << QByteArray() << 400 << u"\"api_key\" must be a string"_s;
    QTest::newRow("unsupported format") << QVariantList{configText(u"@key"_s).replace(u"s16le"_s, u"mp3"_s)}
                                        << QByteArray() << 400 << u"Audio format \"mp3\" is not supported"_s;
    QTest::newRow("configuration not JSON")
        << QVariantList{u"{\"api_key\": tru"_s} << QByteArray() << 400 << u"not a JSON object"_s;
    QTest::newRow("audio before configuration")
        << QVariantList{QByteArray(640, '\x01'), configText(u"@key"_s)} << QByteArray() << 400
        << u"before the configuration"_s;
    QTest::newRow("garbage text after configuration")
        << QVariantList{configText(u"@key"_s), QByteArray(640, '\0'), u"\x01garbage"_s} << QByteArray() << 400
        << u"Unexpected text message"_s;
}

void TestServerSpeech::refusesBadStreams() {
    QFETCH(QVariantList, frames);
    QFETCH(QByteArray, bearer);
    QFETCH(int, code);
    QFETCH(QString, says);
    const QString key = issueKey();
    // A bearer of "@key" is swapped for the issued key; anything else is sent as given, and empty
    // sends no header.
    RawClient client(m_url, bearer == "@key" ? key.toUtf8() : bearer);
    QVERIFY(client.waitOpen());
    // The variant's type picks the frame kind: strings go as text with every "@key" replaced by
    // the issued key, and byte arrays go as binary.
    for (const QVariant& frame : frames) {
        if (frame.typeId() == QMetaType::QString)
            client.socket.sendTextMessage(frame.toString().replace(u"@key"_s, key));
        else
            client.socket.sendBinaryMessage(frame.toByteArray());
    }
    // The server must close the stream; the error message must already be in the list by then.
    QTRY_VERIFY_WITH_TIMEOUT(client.disconnected, 20000);
    const auto error = client.error();
    QVERIFY2(error, "no error message before the close");
    QCOMPARE(error->value(u"error_code"_s).toInt(), code);
    QVERIFY2(error->value(u"error_message"_s).toString().contains(says),
             qPrintable(error->value(u"error_message"_s).toString()));
    // Audio that was accepted is counted even on a failed stream; refused audio is not.
    const bool audioAccepted = frames.size() > 1 && frames[0].typeId() == QMetaType::QString;
    QTRY_COMPARE(m_usage.size(), audioAccepted ? 1 : 0);
}

void TestServerSpeech::survivesGarbageAudio() {
    RawClient client(m_url);
    QVERIFY(client.waitOpen());
    client.socket.sendTextMessage(configText(issueKey()));
    qint64 sent = 0;
    auto* random = QRandomGenerator::global();
    // Odd sizes split samples, and 64000 is a two-second frame; the six sizes add up to 68210
    // bytes.
    for (const int size : {1, 7, 3201, 64000, 999, 2}) {
        QByteArray noise(size, Qt::Uninitialized);
        for (char& byte : noise) byte = char(random->bounded(256));
        client.socket.sendBinaryMessage(noise);
        sent += size;
    }
    client.socket.sendBinaryMessage(QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(client.disconnected, kRecognitionTimeoutMs);
    QVERIFY2(client.finished(), "noise must end like any stream");
    QVERIFY(!client.error());
    QTRY_COMPARE(m_usage.size(), 1);
    // Exact equality: 68210 / 32000 = 2.1315625 s, so every byte is counted, including the odd
    // trailing ones.
    QCOMPARE(m_usage[0].seconds, sent / 32000.0);
}

void TestServerSpeech::countsAClientThatVanishes() {
    {
        RawClient client(m_url);
        QVERIFY(client.waitOpen());
        client.socket.sendTextMessage(configText(issueKey()));
        // One second of audio, flushed and then given 200 ms to reach the server before abort
        // drops the connection with no close frame.
        client.socket.sendBinaryMessage(QByteArray(32000, '\0'));
        client.socket.flush();
        QTest::qWait(200);
        client.socket.abort();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_usage.size(), 1, 20000);
    QCOMPARE(m_usage[0].userId, u"user-1"_s);
    // 32000 bytes at 16 kHz mono s16le is exactly 1.0 s.
    QCOMPARE(m_usage[0].seconds, 1.0);

    // The endpoint still serves the next stream.
    RawClient next(m_url);
    QVERIFY(next.waitOpen());
    next.socket.sendTextMessage(configText(issueKey()));
    next.socket.sendBinaryMessage(QByteArray(3200, '\0'));
    next.socket.sendBinaryMessage(QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(next.finished(), kRecognitionTimeoutMs);
    QTRY_COMPARE(m_usage.size(), 2);
}

void TestServerSpeech::servesTenStreamsAtOnce() {
    const QByteArray pcm = pcmOf(speak(u"this is a test of the dictation system"_s));
    QVERIFY(!pcm.isEmpty());
    std::vector<std::unique_ptr<RawClient>> clients;
    // All ten connections open before any audio, and every stream is fully sent before any result
    // is awaited, so the sessions overlap.
    for (int i = 0; i < 10; ++i) clients.push_back(std::make_unique<RawClient>(m_url));
    for (auto& client : clients) {
        QVERIFY(client->waitOpen());
        client->socket.sendTextMessage(configText(issueKey()));
        client->socket.sendBinaryMessage(pcm);
        client->socket.sendBinaryMessage(QByteArray());
    }
    for (auto& client : clients) {
        QTRY_VERIFY_WITH_TIMEOUT(client->disconnected, 300000);
        QVERIFY2(client->finished(),
                 client->error() ? qPrintable(QJsonDocument(*client->error()).toJson()) : "");
        // No words from another stream.
        QCOMPARE(client->finalText(), u"this is a test of the dictation system"_s);
    }
    QTRY_COMPARE(m_usage.size(), 10);
}

void TestServerSpeech::loadsDecodersOnManyThreadsAtOnce() {
    // Streams that start together load their decoders together; the
    // library's shared state must survive it (it once freed its log file
    // twice). Nothing kept idle, so every acquire is a load.
    speech::DecoderPool pool(speech::DecoderPool::defaultModelDir(), 0);
    // Atomic because the four threads of a round update the counters at the same time.
    std::atomic<int> loaded = 0;
    std::atomic<int> failed = 0;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                QString error;
                ps_decoder_s* decoder = pool.acquire(&error);
                (decoder ? loaded : failed)++;
                pool.release(decoder);
            });
        }
        // Joining after each round keeps loads concurrent within a round only; 3 rounds of 4
        // threads make the 12 loads expected.
        for (std::thread& thread : threads) thread.join();
    }
    QCOMPARE(failed.load(), 0);
    QCOMPARE(loaded.load(), 12);
}

void TestServerSpeech::converterIsSplitIndependent_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("expectedSamples");  // for one second of input
    QTest::newRow("16 kHz mono passes through") << 16000 << 1 << 16000;
    QTest::newRow("48 kHz stereo") << 48000 << 2 << 16000;
    QTest::newRow("8 kHz mono") << 8000 << 1 << 16000;
    QTest::newRow("44.1 kHz mono") << 44100 << 1 << 16000;
}

void TestServerSpeech::converterIsSplitIndependent() {
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, expectedSamples);
    // One second of a 440 Hz tone, the same in every channel.
    QByteArray pcm;
    for (int i = 0; i < rate; ++i) {
        const auto sample = qint16(std::lround(10000 * std::sin(2 * M_PI * 440 * i / rate)));
        for (int c = 0; c < channels; ++c) pcm.append(reinterpret_cast<const char*>(&sample), 2);
    }
    speech::PcmConverter whole(rate, channels);
    const std::vector<int16_t> once = whole.convert(pcm);
    speech::PcmConverter pieces(rate, channels);
    std::vector<int16_t> split;
    // Piece sizes run 1, 6, 11, 16, 8, 13, 5, 10, 15, 7, 12, 17, 9, 14, 6 and then repeat (size %
    // 13 + 5). Most end mid-sample or mid-frame, so the converter must keep state across calls to
    // equal the one-shot result.
    for (qsizetype at = 0, size = 1; at < pcm.size(); at += size, size = size % 13 + 5) {
        const std::vector<int16_t> part = pieces.convert(pcm.mid(at, size));
        split.insert(split.end(), part.begin(), part.end());
    }
    QCOMPARE(split, once);
    // Resampling one second to 16 kHz may gain or lose a couple of samples at the edges, hence the
    // tolerance of 2.
    QVERIFY2(std::abs(int(once.size()) - expectedSamples) <= 2, qPrintable(QString::number(once.size())));
    // At 16 kHz mono the converter must pass the bytes through unchanged.
    if (rate == 16000) QCOMPARE(QByteArray(reinterpret_cast<const char*>(once.data()), pcm.size()), pcm);
    // The tone survives: still ~10000 at its peaks and 440 crossings per second.
    int crossings = 0;
    int peak = 0;
    for (size_t i = 1; i < once.size(); ++i) {
        crossings += (once[i - 1] < 0) != (once[i] < 0);
        peak = std::max(peak, std::abs(int(once[i])));
    }
    // A 440 Hz tone changes sign twice per cycle, 880 times a second; 4 allows for edges and
    // resampling.
    QVERIFY2(std::abs(crossings - 880) <= 4, qPrintable(QString::number(crossings)));
    // Resampling may lower the peaks a little but must not lift them above the 10000 amplitude
    // written, plus one for rounding.
    QVERIFY2(peak > 8500 && peak <= 10001, qPrintable(QString::number(peak)));
}

QTEST_MAIN(TestServerSpeech)
#include "test_server_speech.moc"
