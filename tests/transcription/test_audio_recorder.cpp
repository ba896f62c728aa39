// The file replay recorder: WAV parsing and paced delivery.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform/audio_replay_option.h"
#include "app/platform/file_audio_recorder.h"
#include "tests/support/coro_wait.h"
#include "tests/support/pcm_fixture.h"

// QtTest case for FileAudioRecorder and AudioReplayOption. Each _data slot feeds rows to the slot
// of the same name.
class TestAudioRecorder : public QObject {
    Q_OBJECT
private slots:
    void readsPcm_data();
    void readsPcm();
    void rejectsUnusableFiles_data();
    void rejectsUnusableFiles();
    void deliversWholeFileInOrderAtPace();
    void stopEndsDelivery();
    void replayOptionFromArguments_data();
    void replayOptionFromArguments();

private:
    // One temporary directory for the whole case; testpcm::write puts each row's file in it, and
    // it is removed with the object.
    QTemporaryDir m_dir;
};

void TestAudioRecorder::readsPcm_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("pcm");

    // 3000 samples of 16-bit PCM, 6000 bytes; every row must decode to exactly these bytes.
    const QByteArray samples = testpcm::pattern(3000);
    QTest::newRow("raw") << samples << samples;
    // An odd trailing byte cannot form a sample, so readPcm drops it: 6001 bytes in, 6000 out.
    QTest::newRow("raw with a stray trailing byte") << samples + 'x' << samples;
    QTest::newRow("plain wav") << testpcm::wav(samples) << samples;
    // A LIST chunk of odd length (padded) before the data, and an extensible fmt chunk.
    QTest::newRow("wav with extra chunks") << testpcm::wav(samples, {{"LIST", "INFOabc"}}, 40) << samples;
    // Streaming writers leave the data length at its maximum.
    QTest::newRow("wav with open-ended data length") << testpcm::wav(samples, {}, 16, 0xFFFFFFFFu) << samples;
}

void TestAudioRecorder::readsPcm() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, pcm);
    const QString path = testpcm::write(m_dir, file);
    QCOMPARE(FileAudioRecorder::readPcm(path), pcm);
}

void TestAudioRecorder::rejectsUnusableFiles_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    const QByteArray samples = testpcm::pattern(100);
    // Only 16 kHz mono is accepted; sample rate and channel count are the last two arguments of
    // testpcm::wav.
    QTest::newRow("44.1 kHz") << testpcm::wav(samples, {}, 16, 0, 44100)
                              << QStringLiteral("Unsupported WAV format");
    QTest::newRow("stereo") << testpcm::wav(samples, {}, 16, 0, 16000, 2)
                            << QStringLiteral("Unsupported WAV format");
    // The first 36 bytes are the 12-byte RIFF header plus a 16-byte fmt chunk with its 8-byte
    // header, so the file ends where the data chunk would start.
    QTest::newRow("no data chunk") << testpcm::wav(samples).left(36)
                                   << QStringLiteral("WAV file without audio data");
    QTest::newRow("RIFF but not WAVE")
        << QByteArray("RIFF\x04\x00\x00\x00AVI ", 12) << QStringLiteral("Not a WAV file");
}

void TestAudioRecorder::rejectsUnusableFiles() {
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    FileAudioRecorder recorder(testpcm::write(m_dir, file));
    const auto outcome = testing::run(recorder.start());
    QVERIFY(outcome.failure);
    // Compared by prefix, so details may follow the message; the full text is printed on failure.
    QVERIFY2(outcome.failureText.startsWith(message), qPrintable(outcome.failureText));
    // A failed start must leave the recorder stopped.
    QVERIFY(!recorder.isRecording());
}

void TestAudioRecorder::deliversWholeFileInOrderAtPace() {
    // 300 ms of audio in 20 ms chunks of 640 bytes.
    const QByteArray samples = testpcm::pattern(4800);
    // 4800 samples are 9600 bytes, so the file plays out as 15 chunks.
    FileAudioRecorder recorder(testpcm::write(m_dir, testpcm::wav(samples)), 20);
    QVERIFY(testing::run(recorder.hasPermission()).value.value_or(false));

    QByteArray received;
    QList<qsizetype> sizes;
    connect(&recorder, &AudioRecorder::audioChunk, this, [&](const QByteArray& chunk) {
        received += chunk;
        sizes << chunk.size();
    });
    // endOfFile follows the last chunk; done.wait() runs the event loop that paced delivery needs.
    QSignalSpy done(&recorder, &FileAudioRecorder::endOfFile);
    QVERIFY(testing::run(recorder.start()).value);
    QVERIFY(recorder.isRecording());
    QVERIFY(received.isEmpty());  // real-time pace: nothing before the first period
    QVERIFY(done.wait(5000));
    QCOMPARE(received, samples);
    // Every chunk is full size, since 9600 divides evenly by 640.
    for (qsizetype size : sizes) QCOMPARE(size, 640);
    QVERIFY(recorder.isRecording());  // a microphone goes on until stopped
    QVERIFY(testing::run(recorder.stop()).value);
    QVERIFY(!recorder.isRecording());

    // A second start replays from the beginning.
    received.clear();
    QVERIFY(testing::run(recorder.start()).value);
    QVERIFY(done.wait(5000));
    QCOMPARE(received, samples);
}

void TestAudioRecorder::stopEndsDelivery() {
    // A raw file without a header, 16000 samples or 32000 bytes, long enough to stop midway.
    FileAudioRecorder recorder(testpcm::write(m_dir, testpcm::pattern(16000)), 20);  // 1 s
    qsizetype received = 0;
    connect(&recorder, &AudioRecorder::audioChunk, this,
            [&](const QByteArray& chunk) { received += chunk.size(); });
    QVERIFY(testing::run(recorder.start()).value);
    // Waits for at least one chunk, so stop() interrupts a running delivery.
    QTRY_VERIFY(received > 0);
    QVERIFY(testing::run(recorder.stop()).value);
    const qsizetype atStop = received;
    // 100 ms is five periods; a chunk delivered after stop would change the count.
    QTest::qWait(100);
    QCOMPARE(received, atStop);
    // Fewer than the file's 32000 bytes, so delivery was cut short rather than finished.
    QVERIFY(atStop < 32000);

    // A file that does not exist gives permission false, not an empty value.
    FileAudioRecorder missing(m_dir.filePath(QStringLiteral("missing.wav")));
    QCOMPARE(testing::run(missing.hasPermission()).value, std::optional<bool>(false));
}

// `--audio-file PATH`: only a readable file replaces the microphone, by its absolute path.
void TestAudioRecorder::replayOptionFromArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("problem");
    QTest::newRow("not given") << QStringList{"quillon"} << false << false << QString();
    QTest::newRow("no path") << QStringList{"quillon", "--audio-file"} << true << false
                             << QString("--audio-file needs a path");
    QTest::newRow("missing file") << QStringList{"quillon", "--audio-file", "/nonexistent/x.wav"} << true
                                  << false << QString("Audio file not readable: /nonexistent/x.wav");
    QTest::newRow("readable, relative")
        << QStringList{"quillon", "--audio-file", "REL"} << true << true << QString();
}

void TestAudioRecorder::replayOptionFromArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, asked);
    QFETCH(bool, usable);
    QFETCH(QString, problem);
    // Every row writes a real file, but only the REL row uses it. REL is replaced by the path
    // relative to the working directory, and the expected path is its absolute form.
    QTemporaryDir dir;
    QFile file(dir.filePath("take.wav"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(testpcm::wav(testpcm::pattern(160)));
    file.close();
    const QString relative = QDir::current().relativeFilePath(file.fileName());
    arguments.replaceInStrings("REL", relative);

    const AudioReplayOption option = AudioReplayOption::fromArguments(arguments);
    QCOMPARE(option.asked, asked);
    QCOMPARE(option.problem, problem);
    // An unusable option carries an empty path.
    QCOMPARE(option.path, usable ? QFileInfo(file.fileName()).absoluteFilePath() : QString());
}

// A core application without GUI is enough; its event loop drives the paced delivery and the
// signal spy waits.
QTEST_GUILESS_MAIN(TestAudioRecorder)
#include "test_audio_recorder.moc"
