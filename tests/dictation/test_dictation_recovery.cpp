// A take whose stream failed, or that a killed app left behind, is transcribed
// again from its kept audio once the service answers, and delivered once:
// completed in place when nothing moved, on the clipboard with a notice when
// something did. Its audio is kept owner-only, and only until then.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include "app/services/dictation/take_store.h"
#include "tests/dictation/dictation_rig.h"

using namespace dictationtest;

namespace {

const QString recovered = QStringLiteral("Dictation recovered — paste it with Ctrl+V");

// In toggle mode the host reports presses only: the press that ends the dictation names its window.
void begin(Rig& rig, bool holdMode) {
    Q_UNUSED(holdMode);
    rig.host.send("onHotkeyPressed");
}

void end(Rig& rig, bool holdMode) {
    rig.host.send(holdMode ? "onHotkeyReleased" : "onHotkeyPressed");
}

QStringList takeFiles(const Rig& rig) {
    return QDir(rig.setup.takesFolder).entryList({"*.pcm"}, QDir::Files);
}

// Everything in the takes' folder, locks included.
QStringList leftInFolder(const Rig& rig) {
    return QDir(rig.setup.takesFolder).entryList(QDir::Files | QDir::Hidden);
}

constexpr QFileDevice::Permissions ownerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                     QFileDevice::WriteUser | QFileDevice::ExeUser;
constexpr QFileDevice::Permissions ownerOnlyFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

}  // namespace

class TestDictationRecovery : public QObject {
    Q_OBJECT
private slots:
    // Only folders made for the takes become owner-only: one that was there before (the
    // runtime folder, /tmp) keeps what it had.
    void takesFolderLeavesItsParentAlone() {
        QTemporaryDir parent;
        const QFileDevice::Permissions open = ownerOnlyFolder | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther;
        QVERIFY(QFile::setPermissions(parent.path(), open));
        TakeStore store(parent.path() + "/takes");
        std::shared_ptr<Take> take = store.begin();
        take->persist();
        QCOMPARE(QFile::permissions(parent.path()), open);
        QCOMPARE(QFile::permissions(parent.path() + "/takes"), ownerOnlyFolder);
    }

    // The stream fails while the user speaks: the take goes on recording, what arrived is delivered
    // at the end, and the whole take is transcribed again once the service is back — the rest
    // completes the text in place, or everything waits on the clipboard when the focus moved.
    void failedTakeIsRecoveredOnce_data() {
        QTest::addColumn<bool>("holdMode");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("focusMoves");
        QTest::addColumn<QString>("told");

        QTest::newRow("hold, dropped")
            << true << "drop" << false
            << "Connection lost — the words so far were pasted; the rest follows once the service answers.";
        QTest::newRow("toggle, dropped")
            << false << "drop" << false
            << "Connection lost — the words so far were typed; the rest follows once the service answers.";
        QTest::newRow("hold, service error")
            << true << "error" << false
            << "The speech service reported an error — the words so far were pasted; the rest follows once "
               "the service answers.";
        QTest::newRow("toggle, service error, focus moved")
            << false << "error" << true
            << "The speech service reported an error — the words so far were typed; the rest follows once "
               "the service answers.";
        QTest::newRow("hold, dropped, focus moved")
            << true << "drop" << true
            << "Connection lost — the words so far were pasted; the rest follows once the service answers.";
        QTest::newRow("hold, silent at the end")
            << true << "silent" << false
            << "The last words did not arrive in time — the words so far were pasted; the rest follows once "
               "the service answers.";
    }

    void failedTakeIsRecoveredOnce() {
        QFETCH(bool, holdMode);
        QFETCH(QString, fault);
        QFETCH(bool, focusMoves);
        QFETCH(QString, told);

        Rig rig;
        rig.setup.recoverTakes = true;
        rig.store.setValue("hotkey_hold_mode", holdMode ? "true" : "false");
        // Return goes after the whole text, never after the words so far.
        const bool enterMode = holdMode && fault == "drop";
        rig.store.setValue("hotkey_enter_mode", enterMode ? "true" : "false");
        QList<SpeechStep> script{SpeechStep::afterBytes(3200).tokens({{"Partial", true}, {" words", false}})};
        if (fault == "drop") script.append(SpeechStep::afterBytes(9600).drop());
        if (fault == "error") script.append(SpeechStep::afterBytes(9600).error(503, "overloaded"));
        if (fault == "silent") {
            rig.speech.setFinishOnEndOfAudio(false);
            rig.tuneTimings = [](TranscriptionTimings& t) { t.finishWaitMs = 400; };
        }
        rig.speech.setScript(script);
        QVERIFY(rig.initialize());

        begin(rig, holdMode);
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 9600, kWait);
        if (fault != "silent") {
            const QString now = (fault == "drop" ? QString("Connection lost")
                                                 : QString("The speech service reported an error")) +
                                " — keep talking: your words are kept and transcribed again.";
            QTRY_VERIFY_WITH_TIMEOUT(redOverlayShown(rig.host, now), kWait);
            QVERIFY(rig.controller->isRecording());
        }
        // Kept while it records, readable by the user only.
        const QStringList files = takeFiles(rig);
        QCOMPARE(files.size(), 1);
        const QString takePath = rig.setup.takesFolder + "/" + files.first();
        QCOMPARE(QFileInfo(takePath).permissions() & ~QFileDevice::Permissions(), ownerOnlyFile);
        QCOMPARE(QFile::permissions(rig.setup.takesFolder), ownerOnlyFolder);
        QCOMPARE(QFile::permissions(QFileInfo(rig.setup.takesFolder).absolutePath()), ownerOnlyFolder);

        // The service is away; the user speaks on after the failure, then ends the dictation.
        rig.connectivity.state->issue = ConnectionIssue::sonioxUnavailable;
        // Well over a second: the time reported is whole seconds of the clock, and the
        // recorder may be a chunk ahead of it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(takePath).size() >= 48000, kWait);
        end(rig, holdMode);
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{told}, kWait);
        QCOMPARE(rig.host.textInFocus(), QString("Partial words"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.connectivity.state->checks >= 3, kWait);
        QCOMPARE(rig.speech.connectionCount(), 1);
        QCOMPARE(takeFiles(rig).size(), 1);

        // Back: the retry hears the whole take and says more than the broken stream did.
        rig.speech.setFinishOnEndOfAudio(true);
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Partial", true}, {" words", true}}),
                              SpeechStep::atEnd().tokens({{" and the rest", true}})});
        if (focusMoves) rig.host.moveFocus("777");
        rig.connectivity.state->issue = ConnectionIssue::none;

        if (focusMoves) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.notices, QStringList{recovered}, kWait);
            QCOMPARE(rig.host.clipboard(), QString("Partial words and the rest"));
            QCOMPARE(rig.host.textIn("4242"), QString("Partial words"));
            QCOMPARE(rig.host.textIn("777"), QString());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(),
                                      QString("Partial words and the rest") + (enterMode ? "\n" : ""), kWait);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);
        QCOMPARE(rig.speech.connectionCount(), 2);
        const QByteArray first = rig.speech.connections()[0].audio();
        const QByteArray retried = rig.speech.connections()[1].audio();
        QVERIFY(retried.size() >= 32000);
        // Words said after a failure mid-dictation reached only the retry.
        if (fault == "silent") {
            QCOMPARE(retried, first);
        } else {
            QVERIFY(retried.size() > first.size());
        }
        QCOMPARE(retried, rig.pcm.left(retried.size()));
        QVERIFY(leftInFolder(rig).isEmpty());
        // Usage counts the take once: the retry reports no time of its own.
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend.durationReports().size(), 1, kWait);
        QTest::qWait(100);
        QCOMPARE(rig.backend.durationReports().size(), 1);
        // The recovered text is news, not a failure: the screens hear it as a notice.
        QCOMPARE(rig.errors, QStringList{told});
        QCOMPARE(rig.notices.size(), focusMoves ? 1 : 0);
    }

    // The first retry is cut short as well and its answer comes late; only the second retry's text
    // is delivered, and only once.
    void lateReplyOfAnAttemptAddsNothing() {
        Rig rig;
        rig.setup.recoverTakes = true;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.tuneTimings = [](TranscriptionTimings& t) { t.finishWaitMs = 300; };
        rig.speech.setEndOfAudioDelay(1200);
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Late", true}}),
                              SpeechStep::atEnd().tokens({{" answer", true}})});
        // The third connection (the second retry) answers at once.
        QObject::connect(&rig.speech, &peers::SpeechServicePeer::endOfAudio, &rig.speech, [&rig](int index) {
            if (index == 2) rig.speech.setEndOfAudioDelay(0);
        });
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 6400, kWait);
        rig.host.send("onHotkeyReleased");

        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("Late answer"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);
        QCOMPARE(rig.speech.connectionCount(), 3);
        QTest::qWait(1500);  // past the late answers of the first two streams
        QCOMPARE(rig.host.textInFocus(), QString("Late answer"));
        QCOMPARE(rig.host.count("pasteText"), 2);
        QVERIFY(leftInFolder(rig).isEmpty());
    }

    // Something else was dictated before the service came back: the recovered take does not land in
    // the middle of it.
    void laterDictationSendsTheRecoveredTakeToTheClipboard() {
        Rig rig;
        rig.setup.recoverTakes = true;
        rig.store.setValue("hotkey_hold_mode", "true");
        // The service is asked again only well after the next dictation.
        rig.setup.recoveryPollMs = 3000;
        rig.speech.setScript(
            {SpeechStep::afterBytes(3200).tokens({{"First", true}}), SpeechStep::afterBytes(6400).drop()});
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.speech.connectionCount() == 1 && rig.speech.lastConnection().disconnected, kWait);
        rig.connectivity.state->issue = ConnectionIssue::sonioxUnavailable;
        rig.host.send("onHotkeyReleased");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("First"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.connectivity.state->checks >= 2, kWait);

        rig.connectivity.state->issue = ConnectionIssue::none;
        rig.speech.setScript({SpeechStep::atEnd().tokens({{" Second", true}})});
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= rig.speech.connections()[0].audioBytes + 3200,
                                 kWait);
        rig.host.send("onHotkeyReleased");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("First Second"), kWait);
        QCOMPARE(rig.speech.connectionCount(), 2);

        rig.speech.setScript({SpeechStep::atEnd().tokens({{"First take whole", true}})});
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.clipboard(), QString("First take whole"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.notices, QStringList{recovered}, kWait);
        QCOMPARE(rig.host.textInFocus(), QString("First Second"));
        QTRY_VERIFY_WITH_TIMEOUT(leftInFolder(rig).isEmpty(), kWait);
    }

    // The retries are bounded: a service that stays away, or fails every attempt, leaves the take on
    // disk with a notice, and the next start offers it.
    void givenUpTakeWaitsForTheNextStart_data() {
        QTest::addColumn<bool>("staysAway");
        QTest::newRow("service stays away") << true;
        QTest::newRow("every attempt breaks") << false;
    }

    void givenUpTakeWaitsForTheNextStart() {
        QFETCH(bool, staysAway);
        Rig rig;
        rig.setup.recoverTakes = true;
        rig.setup.recoveryOutageLimitMs = 300;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.speech.setScript(
            {SpeechStep::afterBytes(3200).tokens({{"Never", true}}), SpeechStep::afterBytes(6400).drop()});
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.speech.connectionCount() == 1 && rig.speech.lastConnection().disconnected, kWait);
        if (staysAway) rig.connectivity.state->issue = ConnectionIssue::sonioxUnavailable;
        rig.host.send("onHotkeyReleased");
        const QString kept =
            "The dictation could not be transcribed again — it is kept and will be tried at the next start.";
        QTRY_VERIFY_WITH_TIMEOUT(!rig.errors.isEmpty() && rig.errors.last() == kept, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);
        // One attempt more than the waits between them, each on its own connection.
        QCOMPARE(rig.speech.connectionCount(), staysAway ? 1 : 1 + 3 + 1);
        QCOMPARE(takeFiles(rig).size(), 1);
        QCOMPARE(rig.host.textInFocus(), QString("Never"));

        // The next start: the service is back.
        rig.connectivity.state->issue = ConnectionIssue::none;
        rig.speech.setScript({SpeechStep::atEnd().tokens({{"Never lost", true}})});
        rig.errors.clear();
        QVERIFY(rig.initialize());
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.clipboard(), QString("Never lost"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(leftInFolder(rig).isEmpty(), kWait);
        QCOMPARE(rig.host.textInFocus(), QString("Never"));
    }

    // Stores on one folder in one process (two services) never hand out the same file.
    void storesOnOneFolderNameDistinctFiles() {
        QTemporaryDir folder;
        TakeStore first(folder.path());
        TakeStore second(folder.path());
        QSet<QString> paths;
        for (int i = 0; i < 50; ++i) paths << first.begin()->path() << second.begin()->path();
        QCOMPARE(paths.size(), 100);
    }

    // The file is made on a worker while the press goes on capturing: every chunk reaches it
    // once and in order, and a take discarded meanwhile leaves nothing behind.
    void takeMadeOnAWorkerKeepsEveryChunk() {
        QTemporaryDir folder;
        TakeStore store(folder.path());
        for (int round = 0; round < 20; ++round) {
            std::shared_ptr<Take> take = store.begin();
            QByteArray said;
            Take::persistInBackground(take);
            for (int chunk = 0; chunk < 100; ++chunk) {
                const QByteArray pcm(64, char(round * 100 + chunk));
                take->append(pcm);
                said += pcm;
                QThread::usleep(20);  // as a microphone does: chunks keep coming while the file is made
            }
            QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
            take->append("tail");
            QCOMPARE(TakeStore::read(take->path()), said + "tail");

            std::shared_ptr<Take> dropped = store.begin();
            dropped->append(said);
            Take::persistInBackground(dropped);
            dropped->discard();
            QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
            QVERIFY(!QFileInfo::exists(dropped->path()));
            QVERIFY(!QFileInfo::exists(dropped->path() + ".lock"));
            take->discard();
        }
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A take a killed app left behind: transcribed at the next start, offered on the clipboard with
    // a notice, never typed; its file goes, and its time is counted once.
    void leftBehindTakeIsOfferedNotTyped() {
        Rig rig;
        rig.setup.recoverTakes = true;
        QVERIFY(QDir().mkpath(rig.setup.takesFolder));
        const QByteArray audio = testpcm::pattern(16000 * 2);
        {
            TakeStore store(rig.setup.takesFolder);
            std::shared_ptr<Take> take = store.begin();
            take->append(audio.left(32000));
            take->persist();
            take->append(audio.mid(32000));
        }  // the process "dies": nothing deletes the file
        // Another running instance's take in flight is not a leftover.
        TakeStore otherInstance(rig.setup.takesFolder);
        std::shared_ptr<Take> inFlight = otherInstance.begin();
        inFlight->persist();
        inFlight->append(testpcm::pattern(1600));
        QCOMPARE(takeFiles(rig).size(), 2);
        rig.speech.setScript({SpeechStep::atEnd().tokens({{"Said before the crash", true}})});
        QVERIFY(rig.initialize());

        QTRY_COMPARE_WITH_TIMEOUT(rig.host.clipboard(), QString("Said before the crash"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(takeFiles(rig), QStringList{QFileInfo(inFlight->path()).fileName()}, kWait);
        QCOMPARE(rig.notices,
                 QStringList{"A dictation from before Quillon closed was recovered — paste it with Ctrl+V"});
        QVERIFY(rig.errors.isEmpty());
        const QList<HistoryEntry> offered = rig.history.entries();
        QCOMPARE(offered.size(), 1);
        QCOMPARE(offered.first().text, QString("Said before the crash"));
        QVERIFY(offered.first().recovered);
        QCOMPARE(rig.speech.connectionCount(), 1);
        inFlight->discard();
        QVERIFY(leftInFolder(rig).isEmpty());
        QCOMPARE(rig.host.count("pasteText") + rig.host.count("injectText"), 0);
        QCOMPARE(rig.host.textInFocus(), QString());
        QCOMPARE(rig.speech.lastConnection().audio(), audio);
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend.durationReports().size(), 1, kWait);
        QCOMPARE(rig.backend.durationReports().first().durationSeconds.toInt(), 2);
    }

    // A dictation that went well leaves nothing behind.
    void deliveredTakeLeavesNoFile() {
        Rig rig;
        rig.setup.recoverTakes = true;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.speech.setScript({SpeechStep::atEnd().tokens({{"All good", true}})});
        QVERIFY(rig.initialize());
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 3200, kWait);
        QCOMPARE(takeFiles(rig).size(), 1);
        rig.host.send("onHotkeyReleased");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("All good"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);
        QVERIFY(leftInFolder(rig).isEmpty());
        QCOMPARE(rig.speech.connectionCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDictationRecovery)
#include "test_dictation_recovery.moc"
