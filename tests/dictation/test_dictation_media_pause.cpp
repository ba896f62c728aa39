// Media players on the test session bus pause while the user dictates and play
// again when the dictation ends, however it ends.

#include <QTest>

#include "tests/dictation/dictation_rig.h"
#include "tests/support/fake_media_player.h"

using testsupport::FakeMediaPlayer;
using testsupport::PrivateSessionBus;

using namespace dictationtest;

namespace {

// A hold-mode dictation whose reachability check waits until the test lets it go.
void prepare(Rig& rig) {
    // Hold mode: the delivered and cancelled rows end the dictation by sending onHotkeyReleased
    // rather than a second press.
    rig.store.setValue("hotkey_hold_mode", "true");
    // The scripted speech service sends one final token once enough audio has arrived, which gives
    // the delivered row a transcript preview and a paste.
    rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Hello", true}})});
    // While gated, the start waits in its reachability check, so the test can see the pause happen
    // and, in the cancelled row, release the hotkey before the start finishes.
    rig.connectivity.state->gated = true;
}

}  // namespace

// Each test puts fake players on a private session bus, drives a Rig's hotkey through one
// dictation and then checks which Pause and Play calls each player received.
class TestDictationMediaPause : public QObject {
    Q_OBJECT
private:
    // One bus serves the whole test case; it is started in initTestCase before any player
    // registers on it.
    PrivateSessionBus _bus;

private slots:
    void initTestCase() { QVERIFY(_bus.start()); }

    // Four ways a dictation can end; each row must leave the playing player resumed exactly once.
    void playersPauseForTheDictationAndPlayAfter_data() {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("delivered") << "delivered";
        QTest::newRow("released during the start's checks") << "cancelled";
        QTest::newRow("could not connect") << "failed";
        QTest::newRow("no time left") << "no time";
    }

    void playersPauseForTheDictationAndPlayAfter() {
        QFETCH(QString, outcome);
        FakeMediaPlayer playing("music", "Playing");
        FakeMediaPlayer idle("podcast", "Paused");
        // Both players must be registered before the press, so the pause has both of them to see.
        QTRY_VERIFY_WITH_TIMEOUT(playing.ready() && idle.ready(), kWait);

        Rig rig;
        prepare(rig);
        // Only the failed row refuses connections, so its start ends with the retry message.
        if (outcome == "failed") rig.speech.refuseConnections(5);
        // Only the no-time row sets this cached usage, and the dictation then ends through the
        // rig's noTime counter instead of an error.
        if (outcome == "no time") rig.billing.setCachedData(usage(300, 300));
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        // The pause is checked while the gate is still closed, so it comes before the reachability
        // check passes.
        QTRY_VERIFY_WITH_TIMEOUT(playing.lastStatus() == "Paused", kWait);
        // The cancelled row releases during the gated check, before the start completes.
        if (outcome == "cancelled") rig.host.send("onHotkeyReleased");
        // Opening the gate lets each row's start go on to its own end.
        rig.connectivity.state->gated = false;
        if (outcome == "delivered") {
            // Waiting for a preview first means the release ends a dictation that has text to
            // paste.
            QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("updateTranscriptPreview") >= 1, kWait);
            rig.host.send("onHotkeyReleased");
            QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("pasteText") == 1, kWait);
        }
        if (outcome == "failed") QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList({retryMessage}), kWait);
        if (outcome == "no time") QTRY_COMPARE_WITH_TIMEOUT(rig.noTime, 1, kWait);
        // Every row waits for the rig to be idle before checking the resume.
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), kWait);

        QTRY_VERIFY_WITH_TIMEOUT(playing.lastStatus() == "Playing", kWait);
        // Exactly one Pause and one Play: the dictation's end must resume the player only once.
        QCOMPARE(playing.lines().count("call Pause"), 1);
        QCOMPARE(playing.lines().count("call Play"), 1);
        // The player that was not playing is left alone.
        QVERIFY(idle.settle());
        // A player that was already paused gets neither call; its lines are printed if the check
        // fails.
        QVERIFY2(!idle.saw("call Play") && !idle.saw("call Pause"), qPrintable(idle.lines().join(", ")));
        // An empty last status shows that no status change was recorded for the idle player.
        QCOMPARE(idle.lastStatus(), QString());
    }

    // The user took a paused player over while dictating: the end leaves it as the user left it.
    void aPlayerTheUserChangedMeanwhileStaysAsLeft_data() {
        // presses are methods the test calls directly on the taken player; left is the status they
        // should leave it in.
        QTest::addColumn<QStringList>("presses");
        QTest::addColumn<QString>("left");
        QTest::newRow("played, then paused again") << QStringList({"Play", "Pause"}) << "Paused";
        QTest::newRow("stopped") << QStringList({"Stop"}) << "Stopped";
    }

    void aPlayerTheUserChangedMeanwhileStaysAsLeft() {
        QFETCH(QStringList, presses);
        QFETCH(QString, left);
        FakeMediaPlayer taken("video", "Playing");
        FakeMediaPlayer other("music", "Playing");
        QTRY_VERIFY_WITH_TIMEOUT(taken.ready() && other.ready(), kWait);

        Rig rig;
        prepare(rig);
        // With the gate open before initialize, the start runs straight through.
        rig.connectivity.state->gated = false;
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        // Both players are paused by the press before the user acts.
        QTRY_VERIFY_WITH_TIMEOUT(taken.lastStatus() == "Paused" && other.lastStatus() == "Paused", kWait);
        for (const QString& method : presses) {
            // before marks the log length, so each press waits for exactly one new status line.
            const qsizetype before = taken.lines().size();
            taken.press(method);
            QTRY_VERIFY_WITH_TIMEOUT(taken.linesSince(before).filter("status ").size() == 1, kWait);
        }
        QCOMPARE(taken.lastStatus(), left);
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("updateTranscriptPreview") >= 1, kWait);

        // releasedAt marks where the end begins, so only calls after the release are checked.
        const qsizetype releasedAt = taken.lines().size();
        rig.host.send("onHotkeyReleased");
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("pasteText") == 1, kWait);
        // The other one plays again: the end has been handled.
        QTRY_VERIFY_WITH_TIMEOUT(other.lastStatus() == "Playing", kWait);
        QVERIFY(taken.settle());
        QVERIFY2(!taken.linesSince(releasedAt).contains("call Play"), qPrintable(taken.lines().join(", ")));
        QCOMPARE(taken.lastStatus(), left);
    }

    // The end comes before the player's pause has shown: it still plays again once it does.
    void anEndBeforeThePauseShowsStillResumes() {
        FakeMediaPlayer slow("music", "Playing", 1000);
        QTRY_VERIFY_WITH_TIMEOUT(slow.ready(), kWait);

        Rig rig;
        prepare(rig);
        // This cached usage makes the dictation end through noTime, with no transcript.
        rig.billing.setCachedData(usage(300, 300));
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        // The gate opens only after Pause was called, so the end can come before the player's
        // status changes.
        QTRY_VERIFY_WITH_TIMEOUT(slow.saw("call Pause"), kWait);
        rig.connectivity.state->gated = false;
        QTRY_COMPARE_WITH_TIMEOUT(rig.noTime, 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(slow.lastStatus() == "Playing", kWait);
        // Exactly one Paused and then one Playing: the late pause is neither lost nor applied
        // after the resume.
        QCOMPARE(slow.lines().filter("status ").join(", "), QString("status Paused, status Playing"));
    }

    // Off: nothing is paused.
    void theSettingOffLeavesPlayersAlone() {
        FakeMediaPlayer playing("music", "Playing");
        QTRY_VERIFY_WITH_TIMEOUT(playing.ready(), kWait);

        Rig rig;
        prepare(rig);
        rig.connectivity.state->gated = false;
        // The setting is stored before initialize, where the controller reads it, as pauseMedia()
        // then shows.
        rig.store.setValue("pause_media_while_dictating", "false");
        QVERIFY(rig.initialize());
        QVERIFY(!rig.controller->pauseMedia());

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("updateTranscriptPreview") >= 1, kWait);
        rig.host.send("onHotkeyReleased");
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("pasteText") == 1, kWait);
        QVERIFY(playing.settle());
        // The "call P" filter catches both Pause and Play calls.
        QCOMPARE(playing.lines().filter("call P"), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDictationMediaPause)
#include "test_dictation_media_pause.moc"
