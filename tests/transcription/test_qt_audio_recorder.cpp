// Microphone capture through Qt Multimedia, fed by the test session's virtual
// microphone (a PulseAudio pipe source).
#include <QFile>
#include <QTest>
#include <QTimer>

#include "app/platform/audio/qt_audio_recorder.h"
#include "tests/support/coro_wait.h"
#include "tests/support/pcm_fixture.h"

// Checks that QtAudioRecorder passes microphone bytes through unchanged while recording and
// delivers nothing after it stops.
class TestQtAudioRecorder : public QObject {
    Q_OBJECT
private slots:
    void capturesMicrophoneBytesUnchanged();
};

void TestQtAudioRecorder::capturesMicrophoneBytesUnchanged() {
    // The virtual microphone is a named pipe given by this variable; bytes written to it appear as
    // captured audio.
    const QString fifoPath = qEnvironmentVariable("QUILLON_VIRTMIC_FIFO");
    if (fifoPath.isEmpty())
        QSKIP("no virtual microphone (run inside scripts/with-test-session.sh with pulseaudio)");

    QtAudioRecorder recorder;
    // Permission must come back as a definite true; an empty optional or false fails here, before
    // any capture starts.
    QCOMPARE(testing::run(recorder.hasPermission()).value, std::optional<bool>(true));
    QByteArray captured;
    // Every audioChunk is appended in arrival order, so the later byte-for-byte compare also
    // checks order and chunk boundaries.
    connect(&recorder, &AudioRecorder::audioChunk, this, [&](const QByteArray& chunk) { captured += chunk; });
    const auto started = testing::run(recorder.start());
    QVERIFY2(started.value, qPrintable(started.failureText));
    QVERIFY(recorder.isRecording());

    // 0.6 s of speech-like samples, written the way a sound card delivers them: 20 ms at a time.
    const QByteArray pcm = testpcm::pattern(9600);
    QFile fifo(fifoPath);
    QVERIFY(fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    qsizetype written = 0;
    QTimer pacer;
    connect(&pacer, &QTimer::timeout, this, [&] {
        if (written >= pcm.size()) return pacer.stop();
        // Each tick writes at most 640 bytes, the 20 ms step the comment above describes;
        // advancing by the count returned means a short write is resumed from where it stopped.
        written += fifo.write(pcm.mid(written, 640));
    });
    pacer.start(20);
    // Waits up to 10 s for at least the whole pattern to arrive.
    QTRY_VERIFY_WITH_TIMEOUT(captured.size() >= pcm.size(), 10000);
    // A short extra wait lets any surplus bytes arrive, so an oversized capture fails the compare
    // below instead of passing early.
    QTest::qWait(100);
    QCOMPARE(captured, pcm);

    QVERIFY(testing::run(recorder.stop()).value);
    QVERIFY(!recorder.isRecording());
    // Whatever has been captured by the time stop() returns is the baseline; more bytes written to
    // the pipe must not raise it.
    const qsizetype atStop = captured.size();
    fifo.write(pcm.left(3200));
    QTest::qWait(200);
    QCOMPARE(captured.size(), atStop);
}

QTEST_GUILESS_MAIN(TestQtAudioRecorder)
#include "test_qt_audio_recorder.moc"
