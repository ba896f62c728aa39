// TranscriptionService against the local speech-service and backend peers, over real sockets.
#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "app/global/app_config.h"
#include "app/platform/file_audio_recorder.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/network/backend_http_client.h"
#include "app/utils/filler_words.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/speech_service_peer.h"
#include "tests/peers/test_certificates.h"
#include "tests/support/coro_wait.h"
#include "tests/support/pcm_fixture.h"

using peers::BackendFault;
using peers::SpeechStep;

// Registered so BackendFault can be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(peers::BackendFault)

namespace {

// Every line the code prints, for assertions on the log.
QStringList capturedLines;
// The handler that was active before captureMessage, kept so verbose runs still print through it.
QtMessageHandler previousHandler = nullptr;

// Records the text of every message; it forwards to the earlier handler only when
// QUILLON_TEST_VERBOSE is set.
void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    capturedLines << message;
    if (previousHandler && qEnvironmentVariableIsSet("QUILLON_TEST_VERBOSE"))
        previousHandler(type, context, message);
}

// True when any captured line contains the fragment; the lines are cleared in init(), so a match
// always comes from the current row.
bool logged(const QString& fragment) {
    return std::any_of(capturedLines.cbegin(), capturedLines.cend(),
                       [&](const QString& line) { return line.contains(fragment); });
}

// Counts matching lines, for checks that need an exact number of log entries rather than just one.
int loggedCount(const QString& fragment) {
    return int(std::count_if(capturedLines.cbegin(), capturedLines.cend(),
                             [&](const QString& line) { return line.contains(fragment); }));
}

QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One token in the speech service's shape; used both to build frames for the peer and to compare
// against the token JSON reported to the backend.
QJsonObject tok(const QString& text, bool isFinal) {
    QJsonObject token;
    token.insert(QStringLiteral("text"), text);
    token.insert(QStringLiteral("is_final"), isFinal);
    return token;
}

// An empty list still gives a frame with an empty "tokens" array, which the service treats as a
// message with no new tokens.
QByteArray tokensMessage(const QList<QJsonObject>& tokens) {
    QJsonArray array;
    for (const QJsonObject& token : tokens) array.append(token);
    QJsonObject message;
    message.insert(QStringLiteral("tokens"), array);
    return json(message);
}

}  // namespace

// A file recorder whose permission query or start waits until released, so a
// stop can be placed inside those steps.
class GatedRecorder : public FileAudioRecorder {
    Q_OBJECT
public:
    using FileAudioRecorder::FileAudioRecorder;

    // When set, hasPermission() stops until release() is called.
    bool gatePermission = false;
    // When set, start() stops until release() is called.
    bool gateStart = false;
    // True only while a coroutine is suspended in waitForRelease(); tests poll it to know the gate
    // has been reached.
    bool waiting = false;

    // The gate comes before the base query, so a stop issued while waiting lands before any
    // permission answer exists.
    QCoro::Task<bool> hasPermission() override {
        if (gatePermission) co_await waitForRelease();
        const bool granted = co_await FileAudioRecorder::hasPermission();
        co_return granted;
    }
    // Gated in the same way, so a stop can come after permission is granted but before capture
    // opens.
    QCoro::Task<> start() override {
        if (gateStart) co_await waitForRelease();
        co_await FileAudioRecorder::start();
    }
    // Resumes every coroutine suspended in waitForRelease().
    void release() { emit released(); }

signals:
    void released();

private:
    // Clears waiting only after the released signal arrives, so a test that sees waiting true
    // knows release() will resume this exact step.
    QCoro::Task<> waitForRelease() {
        waiting = true;
        co_await qCoro(this, &GatedRecorder::released);
        waiting = false;
    }
};

// Drives TranscriptionService against a local backend peer and speech-service peer over real
// sockets, checking text, reports, audio bytes and log lines.
class TestTranscriptionService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void amplitudeAndBackoff_data();
    void amplitudeAndBackoff();
    void configMessage_data();
    void configMessage();

    void wholeDictation_data();
    void wholeDictation();
    void speechMessages_data();
    void speechMessages();
    void connectionAttempts_data();
    void connectionAttempts();
    void keyRequestFailures_data();
    void keyRequestFailures();
    void stopDuringStart_data();
    void stopDuringStart();
    void overtakenStartLeavesNewSessionAlone();
    void stopWhileConnectingSendsTheCapturedAudio_data();
    void stopWhileConnectingSendsTheCapturedAudio();
    void serviceClosingMidDictation_data();
    void serviceClosingMidDictation();
    void hangingReportsDoNotBlockStop();
    void stopSendsTheAudioStillHeld();
    void droppedDurationReportIsNotSentTwice();
    void keyConnectionOpensAtThePress_data();
    void keyConnectionOpensAtThePress();
    void nextDictationAsksOnTheKeptConnection_data();
    void nextDictationAsksOnTheKeptConnection();

private:
    // By default each service gets a client of its own; `sharedClients` gives it the app's.
    std::unique_ptr<TranscriptionService> makeService(std::unique_ptr<AudioRecorder> recorder = {},
                                                      bool sharedClients = false);
    // Each call starts a fresh list, so texts from an earlier service never mix in.
    void collectTexts(TranscriptionService* service);

    // Holds the WAV files replayed by FileAudioRecorder for the whole test case.
    QTemporaryDir m_dir;
    QString m_audioPath;
    // The raw samples inside the WAV; the speech peer must receive exactly these bytes.
    QByteArray m_pcm;
    // Recreated for every row in init() and destroyed in cleanup(), so no sockets or faults carry
    // over.
    std::unique_ptr<peers::BackendPeer> m_backend;
    std::unique_ptr<peers::SpeechServicePeer> m_speech;
    // Copied into each service by makeService(), so a test must change it before making the
    // service.
    TranscriptionTimings m_timings;
    // The service's clock, read through a lambda; moving it before stop() sets the dictation
    // length the service sees.
    QDateTime m_now;
    // Shared with the connection lambda, so the list stays alive for as long as that connection
    // can still append to it.
    std::shared_ptr<QList<QString>> m_texts;
};

// The handler is installed once for all rows; 8000 samples is the 0.5 s noted at the next line.
void TestTranscriptionService::initTestCase() {
    previousHandler = qInstallMessageHandler(captureMessage);
    m_pcm = testpcm::pattern(8000);  // 0.5 s
    m_audioPath = testpcm::write(m_dir, testpcm::wav(m_pcm));
}

// Runs before every row, so each row gets new peers on fresh ports and default timings, with 2 s
// bounds on connecting, closing and reports.
void TestTranscriptionService::init() {
    capturedLines.clear();
    m_backend = std::make_unique<peers::BackendPeer>();
    m_speech = std::make_unique<peers::SpeechServicePeer>();
    QVERIFY(m_backend->listen());
    QVERIFY(m_speech->listen());
    m_timings = TranscriptionTimings{};
    m_timings.connectAttemptMs = 2000;
    m_timings.closeWaitMs = 2000;
    m_timings.reportRequestMs = 2000;
    m_now = QDateTime::currentDateTime();
}

void TestTranscriptionService::cleanup() {
    m_speech.reset();
    m_backend.reset();
}

// Without a recorder the service replays the shared WAV file; without sharedClients it gets its
// own bounded HTTP client.
std::unique_ptr<TranscriptionService> TestTranscriptionService::makeService(
    std::unique_ptr<AudioRecorder> recorder, bool sharedClients) {
    TranscriptionServiceSetup setup;
    setup.recorder = recorder ? std::move(recorder) : std::make_unique<FileAudioRecorder>(m_audioPath, 20);
    // With sharedClients the field stays unset, which is how nextDictationAsksOnTheKeptConnection
    // gets two services on one client.
    if (!sharedClients) setup.httpClient = buildBoundedHttpClient();
    setup.backendBaseUrl = m_backend->baseUrl();
    setup.speechServiceUrl = m_speech->url().toString();
    setup.timings = m_timings;
    // Reads m_now at call time, so later changes to m_now reach a service that already exists.
    setup.now = [this] { return m_now; };
    return std::make_unique<TranscriptionService>(std::move(setup));
}

void TestTranscriptionService::collectTexts(TranscriptionService* service) {
    m_texts = std::make_shared<QList<QString>>();
    connect(service, &TranscriptionService::transcriptStream, this,
            [texts = m_texts](const QString& text) { texts->append(text); });
}

// The rows pin down the level formula: peak/32768*15, scaled by 0.5 with 0.05 added when below
// 0.1, and capped at 1.
void TestTranscriptionService::amplitudeAndBackoff_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<double>("level");
    // Turns signed sample values into little-endian 16-bit bytes, the layout calculateAmplitude
    // reads.
    auto samples = [](std::initializer_list<int> values) {
        QByteArray bytes;
        for (int v : values) bytes += testpcm::le16(quint16(qint16(v)));
        return bytes;
    };
    // Fewer than two bytes hold no whole sample, so the level is 0 and not the 0.05 floor that
    // silence gets.
    QTest::newRow("empty") << QByteArray() << 0.0;
    QTest::newRow("one byte") << QByteArray("\x7f", 1) << 0.0;
    // A peak of 0 goes through the quiet branch: 0*0.5+0.05 = 0.05.
    QTest::newRow("silence") << samples({0, 0}) << 0.05;
    // The odd trailing byte would be a loud sample if it were read.
    QTest::newRow("three bytes use two")
        << samples({10}) + QByteArray("\x7f", 1) << (10 / 32768.0 * 15 * 0.5 + 0.05);
    // 218*15/32768 ≈ 0.0998, just under 0.1, so it is halved and lifted: about 0.0999; 219 gives
    // about 0.1003 and is kept as it is.
    QTest::newRow("peak 218 is quiet") << samples({0, 218}) << (218 / 32768.0 * 15 * 0.5 + 0.05);
    QTest::newRow("peak 219 as is") << samples({219, 3}) << 219 / 32768.0 * 15;
    // The peak is taken by magnitude, so -1000 wins over 5.
    QTest::newRow("negative peak") << samples({5, -1000}) << 1000 / 32768.0 * 15;
    // 2185*15/32768 ≈ 1.0002, capped to 1; 2184 would stay just under 1.
    QTest::newRow("2185 is full") << samples({2185}) << 1.0;
    // The magnitude 32768 cannot be held in a 16-bit signed value, yet it still yields 15 and is
    // capped to 1.
    QTest::newRow("most negative") << samples({-32768}) << 1.0;
}

void TestTranscriptionService::amplitudeAndBackoff() {
    QFETCH(QByteArray, chunk);
    QFETCH(double, level);
    QVERIFY2(qAbs(TranscriptionService::calculateAmplitude(chunk) - level) < 1e-9,
             qPrintable(QString::number(TranscriptionService::calculateAmplitude(chunk))));

    // Waits between connection attempts: the base less a fifth, plus a jitter of at most 1 ms.
    QCOMPARE(TranscriptionService::backoffDelayMs(250, 0), 200);
    // At base 2000 a jitter input of 999 still adds nothing: 2000 less a fifth is 1600.
    QCOMPARE(TranscriptionService::backoffDelayMs(2000, 999), 1600);
    QCOMPARE(TranscriptionService::backoffDelayMs(4000, 624), 3200);
    // At base 4000 the jitter input 625 is the first of these to add the 1 ms that 624 does not.
    QCOMPARE(TranscriptionService::backoffDelayMs(4000, 625), 3201);
}

// Language identification is on with no hints or with two, and off only when exactly one hint is
// given.
void TestTranscriptionService::configMessage_data() {
    QTest::addColumn<QStringList>("hints");
    QTest::addColumn<bool>("identification");
    QTest::newRow("no hint") << QStringList() << true;
    QTest::newRow("one hint") << QStringList{QStringLiteral("de")} << false;
    QTest::newRow("two hints") << QStringList{QStringLiteral("de"), QStringLiteral("en")} << true;
}

void TestTranscriptionService::configMessage() {
    QFETCH(QStringList, hints);
    QFETCH(bool, identification);
    // The user's "quillon" is among the built-in terms already: sent once.
    const QStringList terms{QStringLiteral("Ann \"Q\" Lee"), QStringLiteral("quillon"),
                            QStringLiteral("Zürich\\")};
    // The key holds a quote, and the terms hold quotes and a backslash, so escaping is checked
    // along with content.
    const QByteArray text = TranscriptionService::buildConfigMessage(QStringLiteral("k\"1"), hints, terms);

    // Order is checked on the raw text because QJsonObject sorts its keys and would hide the order
    // sent.
    const QStringList order{"api_key",
                            "model",
                            "audio_format",
                            "num_channels",
                            "sample_rate",
                            "enable_language_identification",
                            "enable_speaker_diarization",
                            "language_hints",
                            "context"};
    QCOMPARE(peers::SpeechServicePeer::memberOrder(text), order);
    const QJsonObject config = QJsonDocument::fromJson(text).object();
    QCOMPARE(config.value("api_key").toString(), QStringLiteral("k\"1"));
    QCOMPARE(config.value("model").toString(), QStringLiteral("stt-rt-preview"));
    QCOMPARE(config.value("audio_format").toString(), QStringLiteral("s16le"));
    QCOMPARE(config.value("num_channels"), QJsonValue(1));
    QCOMPARE(config.value("sample_rate"), QJsonValue(16000));
    QCOMPARE(config.value("enable_language_identification"), QJsonValue(identification));
    QCOMPARE(config.value("enable_speaker_diarization"), QJsonValue(false));
    QCOMPARE(config.value("language_hints").toVariant().toStringList(), hints);
    const QJsonObject context = config.value("context").toObject();
    // The context object has exactly two members, general and terms.
    QCOMPARE(peers::SpeechServicePeer::memberOrder(QJsonDocument(context).toJson()).size(), 2);
    // The three built-in terms come first, then the user's terms in their given order; "quillon"
    // is dropped as a case-insensitive copy of "Quillon".
    QCOMPARE(context.value("terms").toVariant().toStringList(),
             QStringList({"Quillon", "Orvanta", "Kelvane", terms[0], terms[2]}));
    const QJsonArray general = context.value("general").toArray();
    QCOMPARE(general.size(), 2);
    QCOMPARE(general[0].toObject().value("key").toString(), QStringLiteral("application"));
    QCOMPARE(general[0].toObject().value("value").toString(),
             QStringLiteral("Quillon - voice dictation app"));
    QCOMPARE(general[1].toObject().value("key").toString(), QStringLiteral("setting"));
    QCOMPARE(general[1].toObject().value("value").toString(),
             QStringLiteral("User dictating text into various applications"));
    // Member order inside context and inside each general entry is also checked on the raw text.
    QVERIFY(text.indexOf("\"general\"") < text.indexOf("\"terms\""));
    QVERIFY(text.indexOf("\"key\":\"application\"") < text.indexOf("\"value\":\"Quillon - voice"));
    // The peer's own validator must accept the configuration; it returns an empty string on
    // success.
    QCOMPARE(peers::SpeechServicePeer::validateConfig(config), QString());

    // The copy that is logged leaves the key out and nothing else.
    const QByteArray logged =
        TranscriptionService::buildConfigMessage(QStringLiteral("k\"1"), hints, terms, false);
    // Checks both the plain key and its escaped JSON form, k\"1.
    QVERIFY(!logged.contains("api_key") && !logged.contains("k\\\"1"));
    // The logged copy has every member in the same order except the leading api_key.
    QCOMPARE(peers::SpeechServicePeer::memberOrder(logged), order.mid(1));
}

// Durations are reported in whole seconds, truncated: 61700 ms gives 61, while 900 ms gives 0 and
// so no report at all.
void TestTranscriptionService::wholeDictation_data() {
    QTest::addColumn<int>("durationMs");
    QTest::addColumn<int>("reportedSeconds");  // 0: no report
    QTest::newRow("61.7 s") << 61700 << 61;
    QTest::newRow("0.9 s") << 900 << 0;
}

void TestTranscriptionService::wholeDictation() {
    QFETCH(int, durationMs);
    QFETCH(int, reportedSeconds);
    // A slow key keeps the socket away for a while: the first audio must wait in the buffer.
    m_backend->setFault(QStringLiteral("/api/auth/quillon-key"), BackendFault::delay(250));
    // After 3200 bytes the peer sends two final tokens and an interim one; at end of audio it
    // sends the final "ld".
    m_speech->setScript({SpeechStep::afterBytes(3200).tokens({{"Hel", true}, {"lo", true}, {" wor", false}}),
                         SpeechStep::atEnd().tokens({{"ld", true}})});
    // The peer rejects an upgrade request that has no bearer header.
    m_speech->setRequireBearer(true);

    auto service = makeService();
    // A single hint turns language identification off, as checked against the config below.
    service->languageHints = {QStringLiteral("en")};
    // A user term is appended after the built-in ones, checked below as the last entry of terms.
    service->contextTerms = {QStringLiteral("Zyxel")};
    QList<double> levels;
    // Called once per captured chunk; the count is checked against the number of 640-byte chunks.
    service->onAmplitude = [&levels](double level) { levels << level; };
    collectTexts(service.get());
    // The default recorder from makeService(), cast so its endOfFile signal can be watched.
    auto* recorder = qobject_cast<FileAudioRecorder*>(service->recorder());
    QSignalSpy endOfFile(recorder, &FileAudioRecorder::endOfFile);

    // Kept so the clock can be set to exactly durationMs past the start before stopping.
    const QDateTime startedAt = m_now;
    const auto started = testing::run(service->start(QStringLiteral("sub-1")));
    QVERIFY2(started.value, qPrintable(started.failureText));
    QVERIFY(service->isActive());
    QTRY_VERIFY(endOfFile.count() > 0);
    QTRY_COMPARE(m_speech->audioBytes(), qint64(m_pcm.size()));
    // "Hel" and "lo" are final and " wor" is interim; the shown text joins all three.
    QTRY_VERIFY(m_texts->contains(QStringLiteral("Hello wor")));

    // The stop reads this clock, so the dictation lasts exactly durationMs.
    m_now = startedAt.addMSecs(durationMs);
    QVERIFY(testing::run(service->stop()).value);
    QVERIFY(!service->isActive());
    QVERIFY(!recorder->isRecording());

    // Audio: every captured byte, in capture order, the buffered part included.
    QCOMPARE(m_speech->connectionCount(), 1);
    // The key request was delayed 250 ms, so early chunks were buffered; the compare proves they
    // went out first and in order.
    QCOMPARE(m_speech->audio(), m_pcm);
    // The flush line must report a positive chunk count with no leading zero.
    const int flushLine =
        int(capturedLines.indexOf(QRegularExpression("^📦 Flushing [1-9]\\d* buffered audio chunks$")));
    QVERIFY2(flushLine >= 0, qPrintable(capturedLines.join('\n')));
    // The end-of-audio frame can arrive after stop() returns, so it is polled.
    QTRY_VERIFY(m_speech->lastConnection().endOfAudio);
    // 8000 samples are 16000 bytes; at 640 bytes per chunk that makes 25 level callbacks.
    QCOMPARE(levels.size(), m_pcm.size() / 640);

    // Key: from the backend for this user, in the upgrade request and the configuration, never in the log.
    QCOMPARE(m_backend->issuedKeys().size(), 1);
    const QString key = m_backend->issuedKeys().first();
    // The key request is a form with the user's authID and isNotSaved set to true.
    QCOMPARE(m_backend->lastRequest("/api/auth/quillon-key")->formFields(),
             (QList<QPair<QString, QString>>{{"authID", "sub-1"}, {"isNotSaved", "true"}}));
    QCOMPARE(m_speech->lastConnection().header("Authorization"), "Bearer " + key.toUtf8());
    const QJsonObject config = *m_speech->lastConnection().config;
    QCOMPARE(config.value("api_key").toString(), key);
    QCOMPARE(config.value("enable_language_identification"), QJsonValue(false));
    QCOMPARE(config.value("context").toObject().value("terms").toArray().last().toString(),
             QStringLiteral("Zyxel"));
    // The configuration sent must match the builder's output byte for byte, key included.
    QCOMPARE(m_speech->lastConnection().configText,
             TranscriptionService::buildConfigMessage(key, {"en"}, {"Zyxel"}));
    // No log line may contain the key, not even the config line logged just before sending.
    for (const QString& line : std::as_const(capturedLines)) QVERIFY2(!line.contains(key), qPrintable(line));
    // The logged config begins at model, which shows that api_key was left out.
    QVERIFY(logged(QStringLiteral("📤 Sending config: {\"model\":\"stt-rt-preview\"")));

    // Text and reports.
    QCOMPARE(m_texts->first(), QStringLiteral("Hello wor"));
    // At least "Hel" and "lo" are final; the end-of-audio "ld" may add a third report.
    QTRY_VERIFY(m_backend->tokenReports().size() >= 2);
    const auto reports = m_backend->tokenReports();
    QCOMPARE(reports[0].token, key);
    QCOMPARE(reports[0].authId, QStringLiteral("sub-1"));
    // The report carries the final token as JSON, in the same shape tok() builds.
    QCOMPARE(QJsonDocument::fromJson(reports[0].tokenText).object(), tok("Hel", true));
    if (reportedSeconds) {
        // Reported after stop() returned, so the text can be delivered meanwhile.
        QTRY_COMPARE(m_backend->durationReports().size(), 1);
        // 61700 ms is reported as 61 whole seconds.
        QCOMPARE(m_backend->durationReports()[0].durationSeconds, QJsonValue(reportedSeconds));
        QCOMPARE(m_backend->durationReports()[0].token, key);
        QTRY_VERIFY(logged(QStringLiteral("💾 Duration saved: %1s").arg(reportedSeconds)));
    } else {
        // Under one second, no duration request is made at all.
        QCOMPARE(m_backend->requestCount("/api/audio/saveDuration"), 0);
    }

    for (const char* line : {"🎤 Starting transcription...", "🔑 Requesting temporary key for authID: sub-1",
                             "🔑 Temporary key response status: 200", "🎙️ Mic first chunk: ",
                             "📡 First token: ", "✅ Transcription started", "🔌 WebSocket closed"}) {
        QVERIFY2(logged(QString::fromUtf8(line)), line);
    }
    // The stop line uses whole seconds, 61 or 0 for these rows.
    QVERIFY(logged(QStringLiteral("⏹️ Transcription stopped (%1s)").arg(durationMs / 1000)));
    // The first connect attempt succeeded, so no attempt-failure line was logged.
    QVERIFY(!logged(QStringLiteral("MazelTov WS connect attempt")));

    // The same instance takes the next dictation.
    service->clear();
    // clear() leaves the instance ready for another start.
    QVERIFY(testing::run(service->start(QStringLiteral("sub-1"))).value);
    QTRY_COMPARE(m_speech->connectionCount(), 2);
    QVERIFY(testing::run(service->stop()).value);
    // Each dictation asks the backend for a key of its own.
    QCOMPARE(m_backend->issuedKeys().size(), 2);
}

void TestTranscriptionService::speechMessages_data() {
    QTest::addColumn<QList<QByteArray>>("messages");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("tokenReports");
    QTest::addColumn<QStringList>("logLines");
    QTest::addColumn<bool>("hideFillers");

    // The empty message emits only the finals, "Hello", dropping the interim " wor"; the two final
    // tokens give two reports.
    QTest::newRow("finals, interim, then none")
        << QList<QByteArray>{tokensMessage({tok("Hel", true), tok("lo", true), tok(" wor", false)}),
                             tokensMessage({})}
        << QStringList{"Hello wor", "Hello"} << 2 << QStringList() << false;
    // A final token that completes a name fixes the stored text; an interim one only the copy shown.
    QTest::newRow("replacements")
        << QList<QByteArray>{tokensMessage({tok("Quill", true)}),
                             tokensMessage({tok(" on", true), tok(" Soniox soniox", false)}),
                             tokensMessage({tok(" quill", false), tok(" on", false)}), tokensMessage({})}
        << QStringList{"Quill", "Quillon sonijox sonox", "Quillon Quillon", "Quillon"} << 2 << QStringList()
        << false;
    // Words on show that the service never finalised stay: the user saw them.
    QTest::newRow("finished ignores its tokens, keeps the unconfirmed words")
        << QList<QByteArray>{tokensMessage({tok("a", true), tok("b", false)}),
                             R"({"finished":true,"tokens":[{"text":"zzz","is_final":true}]})"}
        << QStringList{"ab", "ab"} << 1 << QStringList() << false;
    // A missing or null text counts as empty and a missing or null is_final as not final; the
    // final token with no text is still reported, and a message with no tokens member emits an
    // empty text.
    QTest::newRow("missing members count as empty and not final")
        << QList<QByteArray>{R"({"tokens":[{"is_final":true},{"text":"x"},{"text":null,"is_final":null}]})",
                             R"({"other":1})"}
        << QStringList{"x", ""} << 1 << QStringList() << false;
    // Each malformed frame emits nothing and leaves the dictation running; an error frame logs its
    // message, and only "ok" is reported.
    QTest::newRow("errors and bad shapes emit nothing")
        << QList<QByteArray>{"not json",
                             "[1,2]",
                             R"({"tokens":"x"})",
                             R"({"tokens":[{"text":5}]})",
                             R"({"tokens":[{"text":"a","is_final":"yes"}]})",
                             R"({"tokens":[7]})",
                             R"({"error_code":401,"error_message":"Invalid API key"})",
                             tokensMessage({tok("ok", true)})}
        << QStringList{"ok"} << 1 << QStringList{"❌ MazelTov error: Invalid API key", "❌ Parse error: "}
        << false;
    // Text appended before a bad token stays, and its report goes out.
    QTest::newRow("bad token after a good one")
        << QList<QByteArray>{R"({"tokens":[{"text":"kept","is_final":true},{"text":[],"is_final":true}]})",
                             tokensMessage({})}
        << QStringList{"kept"} << 1 << QStringList{"❌ Parse error: "} << false;
    // A 3 MiB interim token must come through whole; the empty message then emits "", and nothing
    // is final, so no report is made.
    const QString huge(3 * 1024 * 1024, QLatin1Char('y'));
    QTest::newRow("huge message") << QList<QByteArray>{tokensMessage({tok(huge, false)}), tokensMessage({})}
                                  << QStringList{huge, ""} << 0 << QStringList() << false;
    // The expected text comes from stripFillers itself, so the row follows that function's rules.
    const QString spoken = QStringLiteral("um so we uh ship it");
    QTest::newRow("fillers") << QList<QByteArray>{tokensMessage({tok(spoken, true)})}
                             << QStringList{stripFillers(spoken, QStringLiteral("en"))} << 1 << QStringList()
                             << true;
}

void TestTranscriptionService::speechMessages() {
    QFETCH(QList<QByteArray>, messages);
    QFETCH(QStringList, texts);
    QFETCH(int, tokenReports);
    QFETCH(QStringList, logLines);
    QFETCH(bool, hideFillers);
    if (hideFillers) {  // the row must exercise the cleanup
        // Reads the first token's text from the first frame, to compare with the expected output.
        const QJsonValue spoken = QJsonDocument::fromJson(messages.first()).object()["tokens"].toArray()[0];
        QVERIFY(texts.first() != spoken.toObject().value("text").toString());
    }

    auto service = makeService();
    service->languageHints = {QStringLiteral("en")};
    service->hideFillers = hideFillers;
    collectTexts(service.get());
    QVERIFY(testing::run(service->start(QStringLiteral("sub-2"))).value);
    // Frames are sent only once the socket is open, or they would have no receiver.
    QTRY_COMPARE(m_speech->openConnectionCount(), 1);

    // Each frame goes to every open connection, in list order.
    for (const QByteArray& message : messages) m_speech->sendToAll(message);
    // A last message that emits for sure: everything before it has been handled by then.
    m_speech->sendToAll(tokensMessage({tok("#end", false)}));
    // The peer keeps frame order, so once the marker's text shows up every earlier frame has been
    // handled.
    QTRY_VERIFY(!m_texts->isEmpty() && m_texts->last().endsWith(QStringLiteral("#end")));
    // The marker is the test's own and is dropped before comparing.
    m_texts->removeLast();
    QCOMPARE(*m_texts, texts);
    for (const QString& line : logLines) QVERIFY2(logged(line), qPrintable(line));
    // Rows that list no parse error must log none at all.
    if (!logLines.contains(QStringLiteral("❌ Parse error: ")))
        QVERIFY(!logged(QStringLiteral("❌ Parse error")));

    // Reports go out asynchronously, so their count is polled.
    QTRY_COMPARE(m_backend->tokenReports().size(), tokenReports);
    QVERIFY(service->isActive());  // speech errors never end the dictation
    QVERIFY(testing::run(service->stop()).value);
    QVERIFY(logged(QStringLiteral("⏹️ Transcription stopped")));
}

void TestTranscriptionService::connectionAttempts_data() {
    QTest::addColumn<int>("refusals");
    QTest::addColumn<int>("status");  // 0: TCP closed without an answer
    QTest::addColumn<bool>("hold");   // handshakes never answered: every attempt times out
    // Three 503 refusals, then the fourth attempt opens.
    QTest::newRow("three refused, fourth opens") << 3 << 503 << false;
    QTest::newRow("five refused") << 5 << 503 << false;
    QTest::newRow("five closed without answer") << 5 << 0 << false;
    QTest::newRow("five time out") << 0 << 0 << true;
}

// The service makes at most 5 attempts; each failure logs a numbered line, and the fifth failure
// fails the start.
void TestTranscriptionService::connectionAttempts() {
    QFETCH(int, refusals);
    QFETCH(int, status);
    QFETCH(bool, hold);
    // With held handshakes every attempt waits out its timeout, so a short 300 ms keeps the five
    // attempts fast.
    m_timings.connectAttemptMs = hold ? 300 : 2000;
    if (refusals) m_speech->refuseConnections(refusals, status);
    m_speech->setHoldHandshakes(hold);
    auto service = makeService();
    auto* recorder = service->recorder();

    const auto outcome = testing::run(service->start(QStringLiteral("sub-3")));
    // Held handshakes fail all five attempts; otherwise the count of refusals is the count of
    // failures.
    const int failures = hold ? 5 : refusals;
    for (int attempt = 1; attempt <= failures; ++attempt) {
        const QString line = QStringLiteral("⚠️ MazelTov WS connect attempt %1/5 failed: ").arg(attempt);
        QVERIFY2(logged(line), qPrintable(capturedLines.join('\n')));
    }
    QCOMPARE(loggedCount(QStringLiteral("MazelTov WS connect attempt")), failures);
    // Three refusals make 4 attempts; five refusals make 5, with no sixth attempt.
    QCOMPARE(m_speech->attemptCount(), std::min(failures + 1, 5));
    // Every attempt, retries included, carries the bearer header with the key the peer issued.
    for (const auto& headers : m_speech->attemptHeaders()) {
        const auto bearer = std::find_if(headers.cbegin(), headers.cend(),
                                         [](const auto& h) { return h.first.toLower() == "authorization"; });
        QVERIFY(bearer != headers.cend() && bearer->second.startsWith("Bearer peer-key-"));
    }

    // Fewer than five failures means the attempt after the last failure connected.
    if (failures < 5) {
        QVERIFY2(outcome.value, qPrintable(outcome.failureText));
        QVERIFY(logged(QStringLiteral("✅ MazelTov WS connected on attempt %1").arg(failures + 1)));
        // Exactly one configuration reaches the peer even after retries.
        QTRY_COMPARE(m_speech->configs().size(), 1);
        QVERIFY(testing::run(service->stop()).value);
        return;
    }
    QVERIFY(outcome.failure);
    QVERIFY2(outcome.failureText.startsWith(
                 QStringLiteral("Could not connect to MazelTov after 5 attempts. Last error: ")),
             qPrintable(outcome.failureText));
    // The fixed prefix is exactly 60 characters, so anything longer includes the error text.
    QVERIFY(outcome.failureText.size() > 60);  // the last error is named
    QVERIFY(!logged(QStringLiteral("WS connected on attempt")));
    QVERIFY(!service->isActive());
    QVERIFY(!recorder->isRecording());

    // Nothing is left over: the same instance runs the next dictation.
    m_speech->setHoldHandshakes(false);
    // Lets go of handshakes still held from the timed-out attempts, before the next start.
    m_speech->releaseHandshakes();
    // The count before the next start, so the new connection can be told apart from the old ones.
    const int connections = m_speech->connectionCount();
    QVERIFY(testing::run(service->start(QStringLiteral("sub-3"))).value);
    QTRY_VERIFY(m_speech->connectionCount() > connections && m_speech->lastConnection().audioBytes > 0);
    QVERIFY(testing::run(service->stop()).value);
    QTRY_VERIFY(m_speech->lastConnection().endOfAudio);
}

void TestTranscriptionService::keyRequestFailures_data() {
    QTest::addColumn<BackendFault>("fault");
    QTest::addColumn<QString>("message");  // empty: the HTTP client's own error
    // The rejection body is appended to the message as it stands.
    QTest::newRow("rejected") << BackendFault::status(403, R"({"IsError":true,"Error":"no plan"})")
                              << R"(Failed to get API key: {"IsError":true,"Error":"no plan"})";
    // A missing, empty, non-string or unparsable api_key all give the same message.
    QTest::newRow("no api_key") << BackendFault::body("{}") << "api_key missing in response";
    QTest::newRow("empty api_key") << BackendFault::body(R"({"api_key":""})")
                                   << "api_key missing in response";
    QTest::newRow("api_key not a string")
        << BackendFault::body(R"({"api_key":42})") << "api_key missing in response";
    QTest::newRow("not JSON") << BackendFault::malformed() << "api_key missing in response";
    // For a hang or a dropped connection the text comes from the HTTP client, so only a non-empty
    // failure text is checked.
    QTest::newRow("backend hangs") << BackendFault::hold() << QString();
    QTest::newRow("connection dropped") << BackendFault::drop() << QString();
}

void TestTranscriptionService::keyRequestFailures() {
    QFETCH(BackendFault, fault);
    QFETCH(QString, message);
    // The key request gives up after 500 ms, so the hanging row fails quickly.
    m_timings.keyRequestMs = 500;
    m_backend->setFault(QStringLiteral("/api/auth/quillon-key"), fault);
    auto service = makeService();

    const auto outcome = testing::run(service->start(QStringLiteral("sub-4")));
    QVERIFY(outcome.failure);
    if (!message.isEmpty()) QCOMPARE(outcome.failureText, message);
    QVERIFY(!outcome.failureText.isEmpty());
    QVERIFY(!service->isActive());
    QVERIFY(!service->recorder()->isRecording());
    // Without a key no speech connection is attempted.
    QCOMPARE(m_speech->attemptCount(), 0);
    // A stop after a failed start still succeeds and reports no duration.
    QVERIFY(testing::run(service->stop()).value);
    QCOMPARE(m_backend->requestCount("/api/audio/saveDuration"), 0);
}

void TestTranscriptionService::stopDuringStart_data() {
    // The step of the start at which the stop lands.
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("line");
    QTest::newRow("permission") << "permission"
                                << "⏹️ Cancelled mid-start (after mic permission)";
    QTest::newRow("mic open") << "mic"
                              << "⏹️ Cancelled mid-start (after mic open) — stopping capture";
    QTest::newRow("temp key") << "key"
                              << "⏹️ Cancelled mid-start (after temp key) — discarding token";
    QTest::newRow("socket") << "socket"
                            << "⏹️ Cancelled mid-start (after WS connect) — closing orphan WS";
}

// A stop during the start: with no audio captured yet the start is cancelled; a connection that
// does not come within the stop's wait is given up the same way.
void TestTranscriptionService::stopDuringStart() {
    QFETCH(QString, step);
    QFETCH(QString, line);
    // The stop waits at most 200 ms for a pending connection before cancelling the start.
    m_timings.stopConnectWaitMs = 200;
    auto gated = std::make_unique<GatedRecorder>(m_audioPath, 20);
    GatedRecorder* recorder = gated.get();
    // Only the gate for the chosen step is set; the key and socket steps are held at the peers
    // instead.
    recorder->gatePermission = step == "permission";
    recorder->gateStart = step == "mic";
    if (step == "key") m_backend->setFault(QStringLiteral("/api/auth/quillon-key"), BackendFault::hold());
    if (step == "socket") m_speech->setHoldHandshakes(true);
    auto service = makeService(std::move(gated));

    // The start runs until it suspends at the held step; the task is kept so its result can be
    // collected after the stop.
    auto start = service->start(QStringLiteral("sub-5"));
    // Waits until the start is really stuck at the chosen step before stopping.
    if (step == "key") {
        QTRY_COMPARE(m_backend->heldCount(), 1);
    } else if (step == "socket") {
        QTRY_COMPARE(m_speech->heldHandshakeCount(), 1);
    } else {
        QTRY_VERIFY(recorder->waiting);
    }
    // The service counts as active from the moment start() begins.
    QVERIFY(service->isActive());
    // The stop returns while the start is still suspended.
    QVERIFY(testing::run(service->stop()).value);

    // Releasing the held step lets the start resume, find it was cancelled and clean up.
    if (step == "key") m_backend->releaseHeld();
    if (step == "socket") m_speech->releaseHandshakes();
    if (recorder->waiting) recorder->release();
    const auto outcome = testing::run(std::move(start));
    // A cancelled start still returns a value, not a failure.
    QVERIFY2(outcome.value, qPrintable(outcome.failureText));
    QVERIFY2(logged(line), qPrintable(capturedLines.join('\n')));
    QVERIFY(!logged(QStringLiteral("✅ Transcription started")));
    QVERIFY(!service->isActive());
    QVERIFY(!recorder->isRecording());
    // A socket that opened late must be closed, not left as an orphan.
    QTRY_COMPARE(m_speech->openConnectionCount(), 0);
    QVERIFY(m_speech->configs().isEmpty());
    QCOMPARE(m_backend->requestCount("/api/audio/saveDuration"), 0);
    // If capture were still running, the delivered count would grow during the 60 ms wait.
    const qsizetype delivered = recorder->deliveredBytes();
    QTest::qWait(60);
    QCOMPARE(recorder->deliveredBytes(), delivered);

    // And the instance is ready for the next dictation.
    recorder->gatePermission = recorder->gateStart = false;
    // Clearing faults and handshake holds makes the next start a normal dictation.
    m_backend->clearFaults();
    m_speech->setHoldHandshakes(false);
    QVERIFY(testing::run(service->start(QStringLiteral("sub-5"))).value);
    QTRY_VERIFY(m_speech->audioBytes() > 0);
    QVERIFY(testing::run(service->stop()).value);
}

void TestTranscriptionService::overtakenStartLeavesNewSessionAlone() {
    // The first start waits for its key while the user stops (the stop gives up waiting for it) and
    // starts again.
    m_timings.stopConnectWaitMs = 200;
    // Only the first key request is held; the second start's request is answered at once.
    m_backend->setFault(QStringLiteral("/api/auth/quillon-key"), BackendFault::hold().times(1));
    auto service = makeService();
    auto* recorder = service->recorder();
    auto first = service->start(QStringLiteral("sub-6"));
    QTRY_COMPARE(m_backend->heldCount(), 1);
    // The stop gives up waiting for the held key after 200 ms.
    QVERIFY(testing::run(service->stop()).value);
    QVERIFY(testing::run(service->start(QStringLiteral("sub-6"))).value);
    QTRY_VERIFY(m_speech->audioBytes() > 0);

    // The late key of the first start must not touch the running dictation.
    m_backend->releaseHeld();
    // The first start finishes once its key arrives, logs the cancellation and returns a value.
    QVERIFY(testing::run(std::move(first)).value);
    QVERIFY(logged(QStringLiteral("⏹️ Cancelled mid-start (after temp key) — discarding token")));
    QVERIFY(service->isActive());
    QVERIFY(recorder->isRecording());
    // Audio must keep flowing on the second dictation after the late key has come in.
    const qint64 before = m_speech->audioBytes();
    QTRY_VERIFY(m_speech->audioBytes() > before);
    m_now = m_now.addSecs(3);
    QVERIFY(testing::run(service->stop()).value);
    // Only the running dictation reports a duration; the cancelled start reports none.
    QTRY_COMPARE(m_backend->durationReports().size(), 1);
    QCOMPARE(m_backend->durationReports()[0].durationSeconds, QJsonValue(3));
}

void TestTranscriptionService::stopWhileConnectingSendsTheCapturedAudio_data() {
    QTest::addColumn<QString>("step");
    QTest::newRow("temp key") << "key";
    QTest::newRow("socket") << "socket";
}

// Released while the key or the socket is still on its way: the start finishes, and everything
// captured goes out before the end of the audio.
void TestTranscriptionService::stopWhileConnectingSendsTheCapturedAudio() {
    QFETCH(QString, step);
    if (step == "key") m_backend->setFault(QStringLiteral("/api/auth/quillon-key"), BackendFault::hold());
    if (step == "socket") m_speech->setHoldHandshakes(true);
    // The only text is a final "Yes" sent when the audio ends.
    m_speech->setScript({SpeechStep::atEnd().tokens({{"Yes", true}})});
    auto service = makeService();
    auto* recorder = qobject_cast<FileAudioRecorder*>(service->recorder());
    collectTexts(service.get());

    auto start = service->start(QStringLiteral("sub-11"));
    if (step == "key") {
        QTRY_COMPARE(m_backend->heldCount(), 1);
    } else {
        QTRY_COMPARE(m_speech->heldHandshakeCount(), 1);
    }
    // At least 3200 bytes are captured and held while the key or socket is pending.
    QTRY_VERIFY(recorder->deliveredBytes() >= 3200);
    // The stop is issued first and the held step released afterwards, so the stop must see the
    // connection through.
    auto stop = service->stop();
    if (step == "key") m_backend->releaseHeld();
    if (step == "socket") m_speech->releaseHandshakes();
    QVERIFY(testing::run(std::move(stop)).value);
    const auto started = testing::run(std::move(start));
    QVERIFY2(started.value, qPrintable(started.failureText));

    QVERIFY(logged(QStringLiteral("⏳ Stop while connecting — finishing the connection first")));
    QVERIFY(!recorder->isRecording());
    QTRY_VERIFY(m_speech->endOfAudioReceived());
    // Every byte captured before the stop is sent, none lost from the pending phase.
    QCOMPARE(m_speech->audioBytes(), qint64(recorder->deliveredBytes()));
    // The bytes sent are the start of the pattern, in order.
    QCOMPARE(m_speech->audio(), m_pcm.left(m_speech->audioBytes()));
    QCOMPARE(service->text(), QStringLiteral("Yes"));
    // A dictation stopped while connecting ends with no problem recorded.
    QCOMPARE(service->problem(), StreamProblem::none);
}

void TestTranscriptionService::serviceClosingMidDictation_data() {
    QTest::addColumn<bool>("drop");
    QTest::newRow("close handshake") << false;
    QTest::newRow("connection cut") << true;
}

void TestTranscriptionService::serviceClosingMidDictation() {
    QFETCH(bool, drop);
    // A moment after the text, so a cut connection has delivered it first.
    const SpeechStep end = drop ? SpeechStep::afterDelay(100).drop() : SpeechStep::afterDelay(100).close();
    // After 1600 bytes the peer sends a final and an interim token, then closes or cuts 100 ms
    // later.
    m_speech->setScript({SpeechStep::afterBytes(1600).tokens({{"Hi", true}, {" there", false}}), end});
    auto service = makeService();
    collectTexts(service.get());
    QVERIFY(testing::run(service->start(QStringLiteral("sub-7"))).value);
    QTRY_VERIFY(logged(QStringLiteral("🔌 WebSocket closed")));
    QVERIFY(service->isActive());  // the dictation goes on until it is stopped
    // A clean close and a cut connection both count as dropped.
    QCOMPARE(service->problem(), StreamProblem::dropped);
    // Capture goes on after the socket is lost, past 6400 bytes.
    QTRY_VERIFY(qobject_cast<FileAudioRecorder*>(service->recorder())->deliveredBytes() > 6400);

    m_now = m_now.addSecs(2);
    QVERIFY(testing::run(service->stop()).value);
    // Two seconds on the clock give the "(2s)" in the stop line.
    QVERIFY(logged(QStringLiteral("⏹️ Transcription stopped (2s)")));
    QVERIFY(!service->isActive());
    // The interim text is kept as final when the dictation stops.
    QTRY_COMPARE(*m_texts, (QList<QString>{"Hi there", "Hi there"}));
    // The duration is reported even though the speech connection was lost.
    QTRY_COMPARE(m_backend->durationReports().size(), 1);
}

void TestTranscriptionService::hangingReportsDoNotBlockStop() {
    // Report requests give up after 300 ms.
    m_timings.reportRequestMs = 300;
    m_backend->setFault(QStringLiteral("/api/audio/token"), BackendFault::hold());
    m_backend->setFault(QStringLiteral("/api/audio/saveDuration"), BackendFault::hold());
    // The first 640 bytes bring a final token, which starts a token report that then hangs.
    m_speech->setScript({SpeechStep::afterBytes(640).tokens({{"a", true}})});
    auto service = makeService();
    QVERIFY(testing::run(service->start(QStringLiteral("sub-8"))).value);
    // The held token report times out and is logged as an error.
    QTRY_VERIFY(logged(QStringLiteral("❌ Token send error: ")));
    m_now = m_now.addSecs(5);
    // stop() returns although the duration report is still held.
    QVERIFY(testing::run(service->stop()).value);
    QTRY_VERIFY(logged(QStringLiteral("❌ Duration save error: ")));
    QVERIFY(logged(QStringLiteral("⏹️ Transcription stopped (5s)")));
    QVERIFY(!service->isActive());
}

// Audio captured but not yet read when the user stops is the end of what they said: it goes out
// before the end-of-audio frame.
void TestTranscriptionService::stopSendsTheAudioStillHeld() {
    // 48000 samples make 3 s, so the file is still playing when the stop comes.
    const QString longAudio = testpcm::write(m_dir, testpcm::wav(testpcm::pattern(16000 * 3)));
    auto recorder = std::make_unique<FileAudioRecorder>(longAudio, 20);
    FileAudioRecorder* file = recorder.get();
    auto service = makeService(std::move(recorder));
    QVERIFY(testing::run(service->start(QStringLiteral("sub-9"))).value);
    QTRY_VERIFY(m_speech->audioBytes() > 0);

    // 200 ms of audio pile up while the event loop is busy elsewhere.
    const qsizetype before = file->deliveredBytes();
    // Sleeping blocks the event loop, so audio piles up unread.
    QThread::msleep(200);
    QVERIFY(testing::run(service->stop()).value);
    // 200 ms at 32 bytes per ms is at least 6400 bytes drained during stop().
    QVERIFY(file->deliveredBytes() >= before + 200 * 32);
    QTRY_VERIFY(m_speech->endOfAudioReceived());
    // Everything drained at stop reaches the peer.
    QCOMPARE(m_speech->audioBytes(), qint64(file->deliveredBytes()));
}

// The backend reads the report and closes the connection: the seconds are charged once, and the
// lost reply is logged as the failure it is.
void TestTranscriptionService::droppedDurationReportIsNotSentTwice() {
    const QString path = QStringLiteral("/api/audio/saveDuration");
    // The peer reads the request and closes the connection without replying.
    m_backend->setFault(path, BackendFault::drop());
    auto service = makeService();
    QVERIFY(testing::run(service->start(QStringLiteral("sub-10"))).value);
    m_now = m_now.addSecs(4);
    QVERIFY(testing::run(service->stop()).value);
    QTRY_VERIFY(logged(QStringLiteral("❌ Duration save error: ")));
    QTest::qWait(200);  // a resend would follow at once
    // Exactly one request was made; a lost reply does not cause a resend.
    QCOMPARE(m_backend->requestCount(path), 1);
    QVERIFY(!logged(QStringLiteral("💾 Duration saved")));
}

// The press opens the connection the key will be asked on while its checks run; the
// key itself is asked for only when the dictation starts.
void TestTranscriptionService::keyConnectionOpensAtThePress_data() {
    QTest::addColumn<bool>("tls");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void TestTranscriptionService::keyConnectionOpensAtThePress() {
    QFETCH(bool, tls);
    if (tls) {
        // The backend's certificate is checked as always; the test CA is trusted for it.
        qputenv("QUILLON_CA_CERTS", peers::TestCertificates::shared().caPath().toUtf8());
        // Adds the CA file named in QUILLON_CA_CERTS to the trusted certificates.
        AppConfig::installExtraCaCertificates();
        // Replaces the plain peer made in init() with one that serves TLS.
        m_backend = std::make_unique<peers::BackendPeer>();
        QVERIFY(m_backend->listenTls(peers::TestCertificates::shared().serverConfiguration()));
        QVERIFY(m_backend->baseUrl().startsWith(QStringLiteral("https://")));
    }
    auto service = makeService();
    // beginCapture opens the connection to the backend but sends no request on it.
    QVERIFY(testing::run(service->beginCapture()).value);
    // One connection is opened before any request is made.
    QTRY_COMPARE(m_backend->connectionCount(), 1);
    QTest::qWait(50);
    // After 50 ms the connection still carries no request, so the key is not asked for at the
    // press.
    QVERIFY(m_backend->requests().isEmpty());

    const auto started = testing::run(service->start(QStringLiteral("sub-1")));
    QVERIFY2(started.value, qPrintable(started.failureText));
    const QList<peers::HttpRequest> keys = m_backend->requests(QStringLiteral("/api/auth/quillon-key"));
    QCOMPARE(keys.size(), 1);
    // The key request uses connection 1, the one opened at the press.
    QCOMPARE(keys.first().connectionId, 1);
    QVERIFY(testing::run(service->stop()).value);
}

void TestTranscriptionService::nextDictationAsksOnTheKeptConnection_data() {
    QTest::addColumn<bool>("serverClosesIdle");
    QTest::newRow("kept alive") << false;
    QTest::newRow("closed by the server meanwhile") << true;
}

// A press asks for its key on the connection the last dictation left open: no new
// connection (with https, no TLS handshake) on the way to the first words. A server
// that closed it meanwhile costs a new one, never the key.
void TestTranscriptionService::nextDictationAsksOnTheKeptConnection() {
    QFETCH(bool, serverClosesIdle);
    // Both services use the app's shared client, so a connection left open by the first can be
    // reused.
    auto first = makeService({}, true);
    QVERIFY(testing::run(first->start(QStringLiteral("sub-1"))).value);
    QTRY_VERIFY(m_speech->audioBytes() > 0);
    QVERIFY(testing::run(first->stop()).value);
    if (serverClosesIdle) {
        // The backend closes the idle kept connection before the second dictation.
        m_backend->closeIdleConnections();
        QTest::qWait(50);  // the close reaches the client before its next request
    }

    // The controller makes the next client while it still holds the last one.
    auto second = makeService({}, true);
    const auto started = testing::run(second->start(QStringLiteral("sub-1")));
    QVERIFY2(started.value, qPrintable(started.failureText));
    QVERIFY(testing::run(second->stop()).value);

    const QList<peers::HttpRequest> keys = m_backend->requests(QStringLiteral("/api/auth/quillon-key"));
    QCOMPARE(keys.size(), 2);
    // The same connection is used only when the server kept it open.
    QCOMPARE(keys[1].connectionId == keys[0].connectionId, !serverClosesIdle);
    // Each dictation still opens its own speech connection.
    QCOMPARE(m_speech->connectionCount(), 2);
}

QTEST_GUILESS_MAIN(TestTranscriptionService)
#include "test_transcription_service.moc"
