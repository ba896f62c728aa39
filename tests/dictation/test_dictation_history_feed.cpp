// What the history and "paste last" get from dictations: the delivered text once
// per dictation, pasted again on its hotkey or from the tray into whatever window
// has the focus; with history off nothing but the take in flight reaches the disk;
// takes a crash left go to the history, the newest alone to the clipboard.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include "app/services/dictation/mode_hotkey_bindings.h"
#include "app/services/dictation/take_store.h"
#include "tests/dictation/dictation_rig.h"

using namespace dictationtest;

namespace {

const QString pasteLastId = ModeHotkeyBindings::pasteLastId;

QStringList texts(const QList<HistoryEntry>& entries) {
    QStringList out;
    for (const HistoryEntry& e : entries) out << e.text;
    return out;
}

// Files (not folders) anywhere under `root`, relative to it.
QStringList filesUnder(const QString& root) {
    QStringList found;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(root).relativeFilePath(it.next());
    found.sort();
    return found;
}

}  // namespace

class TestDictationHistoryFeed : public QObject {
    Q_OBJECT
private slots:
    void deliveredTextIsKeptAndPastedAgain_data() {
        QTest::addColumn<bool>("holdMode");
        QTest::addColumn<int>("retentionDays");
        QTest::newRow("hold") << true << 7;
        QTest::newRow("toggle") << false << 7;
        QTest::newRow("hold, history off") << true << 0;
    }
    void deliveredTextIsKeptAndPastedAgain() {
        QFETCH(bool, holdMode);
        QFETCH(int, retentionDays);
        Rig rig;
        rig.store.setValue("hotkey_hold_mode", holdMode ? "true" : "false");
        rig.store.setValue("history_retention_days", QString::number(retentionDays));
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Hello", true}}),
                              SpeechStep::atEnd().tokens({{" world", true}})});
        QVERIFY(rig.initialize());
        // Set in the settings: stored, and one more bound hotkey for the host.
        testing::run(rig.controller->setPasteLastHotkey(" control+shift+l "));
        QCOMPARE(rig.store.value("paste_last_hotkey"), std::optional<QString>("control+shift+l"));
        QCOMPARE(rig.controller->pasteLastHotkey(), QString("control+shift+l"));
        bool registered = false;
        for (const auto& call : rig.host.callsOf("registerModeHotkey")) {
            registered |= call.arguments.value("modeId").toString() == pasteLastId &&
                          call.arguments.value("modifiers").toStringList().size() == 2 &&
                          call.arguments.value("key").toString() == "l";
        }
        QVERIFY(registered);
        // Nothing dictated yet: the hotkey pastes nothing.
        rig.host.send("onModeHotkeyPressed", QVariantMap{{"modeId", pasteLastId}});
        rig.host.send("onModeHotkeyReleased", QVariantMap{{"modeId", pasteLastId}});
        QTest::qWait(50);
        QCOMPARE(rig.host.count("pasteText"), 0);
        QCOMPARE(rig.started, 0);

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 6400, kWait);
        // While it records, its take is the only thing on disk.
        QTRY_COMPARE_WITH_TIMEOUT(filesUnder(rig.runtime.path()).size(), 2, kWait);  // the take and its lock
        for (const QString& file : filesUnder(rig.runtime.path()))
            QVERIFY2(file.startsWith("quillon/takes/"), qPrintable(file));
        rig.host.send(holdMode ? "onHotkeyReleased" : "onHotkeyPressed");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("Hello world"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);

        const QList<HistoryEntry> entries = rig.history.entries();
        QCOMPARE(texts(entries), QStringList{"Hello world"});
        QVERIFY(entries.first().seconds >= 0.2);
        QVERIFY(!entries.first().recovered);
        QCOMPARE(entries.first().mode, QString());
        const QStringList onDisk = filesUnder(rig.runtime.path());
        QCOMPARE(onDisk,
                 retentionDays == 0 ? QStringList{} : QStringList{"data/quillon/history/dictations.json"});

        // Pasted again into the window focused at the press, and from the tray into the focused one.
        rig.host.moveFocus("777");
        rig.host.send("onModeHotkeyPressed", QVariantMap{{"modeId", pasteLastId}});
        rig.host.send("onModeHotkeyReleased", QVariantMap{{"modeId", pasteLastId}});
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textIn("777"), QString("Hello world"), kWait);
        rig.host.send("onPasteLastRequested");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textIn("777"), QString("Hello worldHello world"), kWait);
        QCOMPARE(rig.host.textIn("4242"), QString("Hello world"));
        // Neither started a dictation, nor did the history grow.
        QCOMPARE(rig.started, 1);
        QCOMPARE(rig.speech.connectionCount(), 1);
        QCOMPARE(rig.history.entries().size(), 1);
        QVERIFY(rig.errors.isEmpty());
    }

    // Takes left by a killed app: each is transcribed and lands in the history; only the newest
    // takes the clipboard, and one notice (not an error) says so.
    void severalLeftoversGoToTheHistory() {
        Rig rig;
        rig.setup.recoverTakes = true;
        QVERIFY(QDir().mkpath(rig.setup.takesFolder));
        {
            TakeStore store(rig.setup.takesFolder);
            for (int i = 0; i < 2; ++i) {
                std::shared_ptr<Take> take = store.begin();
                take->persist();
                take->append(testpcm::pattern(16000));
                if (i == 0)
                    QFile(take->path())
                        .setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                     QFileDevice::FileModificationTime);
            }
        }  // the process "dies": the files stay
        rig.speech.setScript({SpeechStep::atEnd().tokens({{"Older take", true}})});
        QObject::connect(&rig.speech, &peers::SpeechServicePeer::finishedSent, &rig.speech,
                         [&rig](int index) {
                             if (index == 0)
                                 rig.speech.setScript({SpeechStep::atEnd().tokens({{"Newer take", true}})});
                         });
        QVERIFY(rig.initialize());

        QTRY_COMPARE_WITH_TIMEOUT(rig.notices.size(), 1, kWait);
        QCOMPARE(rig.notices.first(),
                 QString("2 dictations from before Quillon closed were recovered — all are in History; the "
                         "latest is on the clipboard"));
        QCOMPARE(rig.host.clipboard(), QString("Newer take"));
        QCOMPARE(rig.host.count("copyText"), 1);
        QCOMPARE(rig.host.count("pasteText") + rig.host.count("injectText"), 0);
        const QList<HistoryEntry> entries = rig.history.entries();
        QCOMPARE(texts(entries), (QStringList{"Newer take", "Older take"}));
        QVERIFY(entries.first().recovered && entries.last().recovered);
        QVERIFY(rig.errors.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QDir(rig.setup.takesFolder).entryList(QDir::Files | QDir::Hidden).isEmpty(),
                                 kWait);
        // "Paste last" offers the newest.
        rig.host.send("onPasteLastRequested");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("Newer take"), kWait);
    }
};

QTEST_GUILESS_MAIN(TestDictationHistoryFeed)
#include "test_dictation_history_feed.moc"
