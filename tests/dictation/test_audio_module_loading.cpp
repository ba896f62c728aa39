// Qt Multimedia lives in a module the app loads at the first press, not at
// start-up; without the module a press says so and the app carries on. This
// process links libquillon-app only, like the app, so the mapped libraries are
// the app's own.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform/audio_backend.h"
#include "app/platform/module_audio_recorder.h"
#include "tests/dictation/dictation_rig.h"

using namespace dictationtest;

namespace {

bool mapped(const QByteArray& library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly)) qFatal("cannot read /proc/self/maps");
    return maps.readAll().contains(library);
}

const QByteArray multimedia = "libQt6Multimedia.so";
const QString noModule = QStringLiteral(
    "Recording is unavailable: Quillon's audio module is missing or damaged. Reinstall Quillon.");
const QString noMicrophone = QStringLiteral("No microphone found. Connect one and press the hotkey again.");

}  // namespace

class TestAudioModuleLoading : public QObject {
    Q_OBJECT

    static void useMicrophone(Rig& rig) {
        rig.makeRecorder = [] { return std::make_unique<ModuleAudioRecorder>(); };
    }

private slots:
    // The dictation service starts, and makes its microphone recorder, without it.
    void startUpLeavesItUnloaded() {
        Rig rig;
        useMicrophone(rig);
        QVERIFY(rig.initialize());
        QVERIFY(!mapped(multimedia));
        QVERIFY(!mapped("libquillon-audio"));
        QVERIFY(!AudioBackend::ifLoaded());
    }

    // Before the first successful load: once loaded, the module stays for the life of the process.
    void missingModuleFailsThePressClearly() {
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        qputenv("QUILLON_AUDIO_MODULE_DIR", empty.path().toUtf8());
        Rig rig;
        useMicrophone(rig);
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{noModule}, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(redOverlayShown(rig.host, noModule), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), kWait);
        QVERIFY2(rig.log().contains("libquillon-audio"), qPrintable(rig.log()));
        QVERIFY(AudioBackend::loadError().contains(empty.path()));
        QVERIFY(!AudioBackend::ifLoaded());
        QVERIFY(!mapped(multimedia));
        qunsetenv("QUILLON_AUDIO_MODULE_DIR");
    }

    // Found beside libquillon-app at the next press, which records (or, with no
    // microphone in this session, says there is none).
    void firstPressLoadsIt() {
        Rig rig;
        useMicrophone(rig);
        QVERIFY(rig.initialize());
        QVERIFY(!mapped(multimedia));

        rig.host.send("onHotkeyPressed");
        if (qEnvironmentVariableIsSet("QUILLON_VIRTMIC_FIFO")) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isRecording(), kWait);
            rig.host.send("onHotkeyPressed");
            QTRY_VERIFY_WITH_TIMEOUT(rig.idle() && rig.stopped == 1, kWait);
            QVERIFY2(rig.errors.isEmpty(), qPrintable(rig.errors.join('\n')));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{noMicrophone}, kWait);
        }
        QVERIFY(AudioBackend::ifLoaded());
        QVERIFY(mapped(multimedia));
        QVERIFY(mapped("libquillon-audio"));
    }
};

QTEST_GUILESS_MAIN(TestAudioModuleLoading)
#include "test_audio_module_loading.moc"
