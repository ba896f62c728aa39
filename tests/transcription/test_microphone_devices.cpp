// The microphone a dictation records from and the settings' level meter, on
// real PulseAudio devices plugged in and out while the test runs.
#include <QMediaDevices>
#include <QProcess>
#include <QTest>

#include "app/platform/audio/audio_inputs.h"
#include "app/platform/audio/qt_audio_level_meter.h"
#include "app/platform/audio/qt_audio_recorder.h"
#include "tests/support/coro_wait.h"
#include "tests/support/pulse_devices.h"

namespace {
constexpr int kWait = 15000;

bool present(const QString& id) {
    return !audio_inputs::find(id).isNull();
}
}  // namespace

class TestMicrophoneDevices : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY2(PulseDevices::available(),
                 "needs the test session's PulseAudio (scripts/with-test-session.sh)");
    }
    void firstPresentOfThePriorityListRecords();
    void meterFollowsTheSoundAndLetsGoForADictation();
    void unpluggedWhileRecordingIsReported();

private:
    // Starts a recording with `priority`; the id Qt opened and the source PulseAudio records from.
    void record(const QStringList& priority, const QString& expected) {
        QtAudioRecorder recorder;
        recorder.setPreferredInputs(priority);
        QCOMPARE(testing::run(recorder.hasPermission()).value, std::optional<bool>(true));
        const auto started = testing::run(recorder.start());
        QVERIFY2(started.value, qPrintable(started.failureText));
        QCOMPARE(recorder.inputId(), expected);
        QTRY_VERIFY_WITH_TIMEOUT(PulseDevices::recordedSources().contains(expected), kWait);
        QVERIFY(testing::run(recorder.stop()).value);
    }
};

void TestMicrophoneDevices::firstPresentOfThePriorityListRecords() {
    PulseDevices pulse;
    const QString micA = PulseDevices::uniqueName(QStringLiteral("pickA"));
    const QString micB = PulseDevices::uniqueName(QStringLiteral("pickB"));
    QVERIFY(pulse.addMicrophone(micA, QStringLiteral("Desk_A")));
    QVERIFY(pulse.addMicrophone(micB, QStringLiteral("Headset_B")));
    // Qt learns of new devices a little after PulseAudio has them.
    QTRY_VERIFY_WITH_TIMEOUT(present(micA) && present(micB), kWait);
    const QString systemDefault = audio_inputs::idOf(QMediaDevices::defaultAudioInput());
    QVERIFY(!systemDefault.isEmpty());
    QVERIFY(systemDefault != micA && systemDefault != micB);

    const QStringList priority{micB, micA};
    record(priority, micB);
    if (QTest::currentTestFailed()) return;

    // Unplugged: the next one down the list.
    QVERIFY(pulse.remove(micB));
    QTRY_VERIFY_WITH_TIMEOUT(!present(micB), kWait);
    record(priority, micA);
    if (QTest::currentTestFailed()) return;

    // Plugged in again: back to the preferred one.
    QVERIFY(pulse.addMicrophone(micB, QStringLiteral("Headset_B")));
    QTRY_VERIFY_WITH_TIMEOUT(present(micB), kWait);
    record(priority, micB);
    if (QTest::currentTestFailed()) return;

    // Nothing listed is connected, or nothing is listed: the system default.
    record({QStringLiteral("quillon_test_never_plugged")}, systemDefault);
    if (QTest::currentTestFailed()) return;
    record({}, systemDefault);
}

void TestMicrophoneDevices::meterFollowsTheSoundAndLetsGoForADictation() {
    PulseDevices pulse;
    const QString mic = PulseDevices::uniqueName(QStringLiteral("meter"));
    QVERIFY(pulse.addMicrophone(mic, QStringLiteral("Meter_Mic")));
    QTRY_VERIFY_WITH_TIMEOUT(present(mic), kWait);

    QtAudioLevelMeter meter;
    double highest = 0;
    connect(&meter, &AudioLevelMeter::levelChanged, this,
            [&](double level) { highest = std::max(highest, level); });
    meter.watch(mic);
    QVERIFY(meter.isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(PulseDevices::recordedSources().contains(mic), kWait);
    // Silence: the bar stays down.
    QTest::qWait(300);
    QCOMPARE(highest, 0.0);

    // A tone at half scale played into the sink lifts it to about half.
    QProcess player;
    player.start(
        QStringLiteral("pacat"),
        {QStringLiteral("--playback"), QStringLiteral("--device=%1").arg(PulseDevices::sinkOf(mic)),
         QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"), QStringLiteral("--channels=1")});
    QVERIFY(player.waitForStarted());
    player.write(sinePcm(20, 0.5));
    QTRY_VERIFY_WITH_TIMEOUT(meter.level() > 0.35, kWait);
    QVERIFY2(highest < 0.6, qPrintable(QString::number(highest)));

    // A dictation takes the device: the meter lets go of it, and comes back after.
    QtAudioRecorder recorder;
    recorder.setPreferredInputs({mic});
    const auto started = testing::run(recorder.start());
    QVERIFY2(started.value, qPrintable(started.failureText));
    QVERIFY(!meter.isOpen());
    QCOMPARE(meter.level(), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(PulseDevices::recordedSources().count(mic), 1, kWait);
    QVERIFY(testing::run(recorder.stop()).value);
    QVERIFY(meter.isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(meter.level() > 0.35, kWait);

    // The tone stops: the bar falls back to rest.
    player.kill();
    player.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(meter.level(), 0.0, kWait);

    meter.stop();
    QVERIFY(!meter.isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(!PulseDevices::recordedSources().contains(mic), kWait);
}

// The dictation goes on with what it has: the recorder reports the loss and
// the audio captured before it stays delivered.
void TestMicrophoneDevices::unpluggedWhileRecordingIsReported() {
    PulseDevices pulse;
    const QString mic = PulseDevices::uniqueName(QStringLiteral("lost"));
    QVERIFY(pulse.addMicrophone(mic, QStringLiteral("Lost_Mic")));
    QTRY_VERIFY_WITH_TIMEOUT(present(mic), kWait);

    QtAudioRecorder recorder;
    recorder.setPreferredInputs({mic});
    QByteArray captured;
    QStringList errors;
    connect(&recorder, &AudioRecorder::audioChunk, this, [&](const QByteArray& chunk) { captured += chunk; });
    connect(&recorder, &AudioRecorder::captureError, this, [&](const QString& error) { errors << error; });
    const auto started = testing::run(recorder.start());
    QVERIFY2(started.value, qPrintable(started.failureText));
    QTRY_VERIFY_WITH_TIMEOUT(captured.size() >= 3200, kWait);

    QVERIFY(pulse.remove(mic));
    QTRY_VERIFY_WITH_TIMEOUT(!present(mic), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, kWait);
    const qsizetype before = captured.size();
    QVERIFY(testing::run(recorder.stop()).value);
    QVERIFY(!recorder.isRecording());
    QVERIFY(captured.size() >= before);
}

QTEST_GUILESS_MAIN(TestMicrophoneDevices)
#include "test_microphone_devices.moc"
