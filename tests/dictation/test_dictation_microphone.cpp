// A press with no input device at all says so; once one is plugged in, the
// press records from the microphone the preferences put first. The process has
// a PulseAudio of its own, so the test can have no microphone at all.
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform/audio/audio_inputs.h"
#include "app/platform/audio/qt_audio_recorder.h"
#include "tests/dictation/dictation_rig.h"
#include "tests/support/pulse_devices.h"

using namespace dictationtest;

namespace {
const QString noMicrophone = QStringLiteral("No microphone found. Connect one and press the hotkey again.");
}  // namespace

class TestDictationMicrophone : public QObject {
    Q_OBJECT

    QTemporaryDir m_pulseDir;

private slots:
    // Before anything asks Qt for devices: its sound server is this one, with no device.
    void initTestCase() {
        QVERIFY(m_pulseDir.isValid());
        qputenv("PULSE_RUNTIME_PATH", m_pulseDir.path().toUtf8());
        qputenv("PULSE_STATE_PATH", m_pulseDir.path().toUtf8());
        const int status = QProcess::execute(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
             QStringLiteral("--load=module-native-protocol-unix")});
        QCOMPARE(status, 0);
        QTRY_VERIFY_WITH_TIMEOUT(PulseDevices::available(), kWait);
    }
    void cleanupTestCase() { QProcess::execute(QStringLiteral("pulseaudio"), {QStringLiteral("--kill")}); }

    void pressWithoutMicrophoneSaysSoThenTheChosenOneRecords() {
        Rig rig;
        rig.makeRecorder = [] { return std::make_unique<QtAudioRecorder>(); };
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Hello", true}})});
        QVERIFY(rig.initialize());
        QVERIFY(QMediaDevices::audioInputs().isEmpty());

        rig.host.send("onHotkeyPressed");
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{noMicrophone}, kWait);
        QVERIFY2(rig.log().contains("Microphone permission not granted"), qPrintable(rig.log()));
        QTRY_VERIFY_WITH_TIMEOUT(redOverlayShown(rig.host, noMicrophone), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), kWait);

        // Two plugged in; the second is the one the user put first.
        PulseDevices pulse;
        QVERIFY(pulse.addMicrophone(QStringLiteral("builtin"), QStringLiteral("Built_in")));
        QVERIFY(pulse.addMicrophone(QStringLiteral("headset"), QStringLiteral("Headset")));
        QTRY_VERIFY_WITH_TIMEOUT(!audio_inputs::find(QStringLiteral("headset")).isNull(), kWait);
        testing::run(
            rig.controller->setMicrophones({{QStringLiteral("headset"), QStringLiteral("Headset")},
                                            {QStringLiteral("builtin"), QStringLiteral("Built_in")}}));

        // The failed start told the screens the recording is over too.
        const int stopsBefore = rig.stopped;
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isRecording(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(PulseDevices::recordedSources().contains("headset"), kWait);
        QVERIFY(!PulseDevices::recordedSources().contains("builtin"));
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle() && rig.stopped == stopsBefore + 1, kWait);
        QCOMPARE(rig.errors, QStringList{noMicrophone});
    }
};

QTEST_GUILESS_MAIN(TestDictationMicrophone)
#include "test_dictation_microphone.moc"
