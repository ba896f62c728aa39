// Whole dictations through the session controller: a scripted host on the
// bridge channel, the real streaming client with a file recorder, and the
// local speech-service and backend peers.

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "tests/dictation/dictation_rig.h"

using peers::SpeechStep;
using testsupport::ScriptedHost;

using namespace dictationtest;

class TestDictationSession : public QObject {
    Q_OBJECT
private slots:
    void toggleModeTypesTextAsItGrows() {
        Rig rig;
        rig.speech.setScript({
            SpeechStep::afterBytes(3200).tokens({{"Hello", true}}),
            SpeechStep::afterBytes(6400).tokens({{" world", false}}),
            SpeechStep::afterBytes(9600).tokens({{" word", false}}),
            SpeechStep::afterBytes(12800).tokens({{" word", false}}),  // the same text again
            SpeechStep::afterBytes(16000).tokens(
                {{" word", true}, {".", true}, {" Next", true}, {" one", true}}),
        });
        rig.store.setValue("language_hints", "de");
        rig.store.setValue("context_terms", "Zed,Quux");
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        // Only final words are typed; the interim ones are on show in the preview.
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("injectText") == 1, kWait);
        QCOMPARE(rig.host.textCalls(), QStringList({"injectText(Hello)"}));
        QCOMPARE(rig.started, 1);
        // Past one second, so the dictation has a duration to report.
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 40000, kWait);

        // The session's preferences reached the speech service.
        const QJsonObject config = rig.speech.lastConnection().config.value();
        QCOMPARE(config.value("language_hints").toArray(), QJsonArray({"de"}));
        const QJsonArray terms = config.value("context").toObject().value("terms").toArray();
        QVERIFY(terms.contains("Zed") && terms.contains("Quux"));

        // A release means nothing in toggle mode.
        const int answered = rig.host.answered();
        rig.host.send("onHotkeyReleased");
        QTRY_COMPARE(rig.host.answered(), answered + 1);
        QVERIFY(rig.controller->isRecording());

        rig.host.send("onHotkeyPressed");  // second press stops
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
        QVERIFY(rig.idle());
        QVERIFY(rig.logs.has("🔄 toggle() called, isRecording: true, isStarting: false"));

        // Nothing typed is ever taken back: the revised interim word was only shown.
        QCOMPARE(rig.host.textCalls(), QStringList({"injectText(Hello)", "injectText( word. Next one)"}));
        // The words not typed yet were on show, each change once, and the preview ends empty.
        QStringList previews;
        for (const auto& call : rig.host.callsOf("updateTranscriptPreview"))
            previews.append(call.arguments.value("text").toString());
        QCOMPARE(previews, QStringList({"world", "word", ""}));

        // The overlay connects before the first text and is hidden after the stop.
        const int shown = rig.host.indexOf("showBorderOverlay");
        QVERIFY(shown >= 0);
        QCOMPARE(rig.host.calls().at(shown).arguments.value("isConnecting"), QVariant(true));
        QVERIFY(shown < rig.host.indexOf("setIndicatorConnected"));
        QVERIFY(rig.host.indexOf("setIndicatorConnected") < rig.host.indexOf("injectText"));
        QVERIFY(rig.host.indexOf("hideBorderOverlay") > rig.host.methods().lastIndexOf("injectText"));
        QVERIFY(rig.host.count("setRemainingTime") == 0);

        // The service received the captured audio from its first byte, in order, then the end frame.
        QVERIFY(rig.speech.audioBytes() >= 16000);
        QCOMPARE(rig.speech.audio(), rig.pcm.left(rig.speech.audioBytes()));
        // The peer shares this event loop: the end frame may still be on its way.
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.endOfAudioReceived(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend.durationReports().size(), 1, kWait);
        QCOMPARE(rig.backend.durationReports().first().authId, QString("sub-1"));
    }

    void holdModeShowsPreviewThenPastesTheFinalText_data() {
        QTest::addColumn<bool>("speaks");
        QTest::addColumn<bool>("withMode");
        QTest::addColumn<int>("returns");  // injectEnter calls after the release

        QTest::newRow("text, Return on") << true << false << 1;
        QTest::newRow("no text, Return on") << false << false << 0;
        QTest::newRow("no text, bound to a mode") << false << true << 0;
    }

    void holdModeShowsPreviewThenPastesTheFinalText() {
        QFETCH(bool, speaks);
        QFETCH(bool, withMode);
        QFETCH(int, returns);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.store.setValue("hotkey_enter_mode", "true");
        if (withMode) {
            rig.store.setValue(PostProcessModesService::cacheKey,
                               R"([{"id":"fr","name":"French","displayLabel":"FR","colorHex":"#3366FF",)"
                               R"("defaultHotkey":"","targetLanguage":"fr"}])");
            rig.store.setValue("post_process_active_mode_id", "fr");
        }
        if (speaks) {
            rig.speech.setScript({
                SpeechStep::afterBytes(3200).tokens({{"Hello", true}}),
                SpeechStep::afterBytes(6400).tokens({{" there", false}}),
            });
        }
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        if (speaks) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("updateTranscriptPreview") == 2, kWait);
            const auto previews = rig.host.callsOf("updateTranscriptPreview");
            QCOMPARE(previews.at(0).arguments.value("text").toString(), QString("Hello"));
            QCOMPARE(previews.at(1).arguments.value("text").toString(), QString("Hello there"));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 6400, kWait);
        }
        rig.host.send("onHotkeyPressed");  // a press while recording in hold mode is ignored
        QTRY_VERIFY(rig.logs.count("▶️ start() called") == 2);
        QVERIFY(rig.controller->isRecording());

        const int releasedAt = rig.host.calls().size();
        rig.host.send("onHotkeyReleased");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
        QVERIFY(rig.idle());
        QTRY_COMPARE(rig.host.count("injectEnter"), returns);

        // Nothing is typed while recording; the final text is pasted once, after the release.
        QVERIFY(rig.host.textCalls().isEmpty());
        QTRY_COMPARE(rig.host.count("pasteText"), speaks && !withMode ? 1 : 0);
        if (speaks)
            QCOMPARE(rig.host.callsOf("pasteText").first().arguments.value("text").toString(),
                     QString("Hello there"));
        if (returns) QTRY_VERIFY(rig.logs.has("↵  Auto-enter: injected Return after dictation"));

        // The reset reaches the host in a later turn than the stop's callback.
        QTRY_VERIFY(rig.host.methods().mid(releasedAt).contains("setOverlayStyle"));
        if (withMode) {
            QVERIFY(rig.logs.has(
                "🪄 post-process: skipping LLM call — transcript was empty after hotkey release"));
            // The mode's style was announced at the press and is reset after the stop.
            const auto styles = rig.host.callsOf("setOverlayStyle");
            QCOMPARE(styles.first().arguments.value("label").toString(), QString("FR"));
            QCOMPARE(styles.first().arguments.value("colorHex").toString(), QString("#3366FF"));
            QVERIFY(!styles.last().arguments.value("label").isValid());
        }
        // After the stop the host's suppression, overlay and style are reset.
        QTRY_VERIFY(rig.host.methods().mid(releasedAt).contains("setOverlayStyle"));
        const QStringList reset = rig.host.methods().mid(releasedAt);
        QVERIFY(reset.contains("setSuppressAutoInject"));
        QVERIFY(reset.contains("hideBorderOverlay"));
        QCOMPARE(rig.host.callsOf("setSuppressAutoInject").last().arguments.value("suppress"),
                 QVariant(false));
    }

    // A stop that arrives while the start waits on one of its steps.
    void stopDuringEachStartStep_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("holdMode");
        QTest::addColumn<QString>("queueLine");  // empty: the stop runs at once
        QTest::addColumn<QString>("abortLine");

        // Stopped before the session was claimed: the start goes on, and what was captured is delivered.
        const QString pending =
            "⏹️ Stopped during the start's checks — the stop delivers what was captured";
        QTest::newRow("connection check, release")
            << "connectivity" << true << "⏹️ Release during startup — queuing stop" << pending;
        QTest::newRow("connection check, second press")
            << "connectivity" << false << "⏹️ Toggle during startup — queuing stop" << pending;
        QTest::newRow("permission query")
            << "hasPermissions" << true << "⏹️ Release during startup — queuing stop" << pending;
        QTest::newRow("overlay style")
            << "setOverlayStyle" << true << ""
            << "⏹️ Stopped during overlay setup — no capsule; the stop delivers";
        QTest::newRow("border overlay")
            << "showBorderOverlay" << true << ""
            << "⏹️ Stopped during overlay setup — no capsule; the stop delivers";
        QTest::newRow("remaining time") << "setRemainingTime" << true << ""
                                        << "⏹️ Stopped during remaining time setup — the stop delivers";
        QTest::newRow("menu bar") << "setMenuBarRecording" << true << ""
                                  << "⏹️ Stopped during menu bar setup — the stop delivers";
        // Released while connecting: the connection is finished and what was said is delivered.
        QTest::newRow("transcription start")
            << "quillon-key" << true << ""
            << "⏹️ Stopped during transcription start — the stop delivers";
    }

    void stopDuringEachStartStep() {
        QFETCH(QString, step);
        QFETCH(bool, holdMode);
        QFETCH(QString, queueLine);
        QFETCH(QString, abortLine);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", holdMode ? "true" : "false");
        if (step == "setRemainingTime") rig.billing.setCachedData(usage(240, 300));
        if (step == "setMenuBarRecording") rig.store.setValue("menu_bar_mode", "true");
        QVERIFY(rig.initialize());

        const QString keyPath = "/api/auth/quillon-key";
        if (step == "connectivity") {
            rig.connectivity.state->gated = true;
        } else if (step == "quillon-key") {
            rig.backend.setFault(keyPath, peers::BackendFault::hold());
        } else {
            rig.host.holdNext(step);
        }

        rig.host.send("onHotkeyPressed");
        if (step == "connectivity") {
            QTRY_COMPARE(rig.connectivity.state->checks, 1);
        } else if (step == "quillon-key") {
            QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(keyPath), 1, kWait);
        } else {
            QTRY_VERIFY(rig.host.isHolding(step));
        }

        rig.host.send(holdMode ? "onHotkeyReleased" : "onHotkeyPressed");
        if (step == "quillon-key") {
            QTRY_VERIFY(rig.logs.has("⏳ Stop while connecting — finishing the connection first"));
        } else if (queueLine.isEmpty()) {
            QTRY_VERIFY(rig.logs.has("⏹️ stop() called"));
            QTRY_COMPARE(rig.stopped, 1);
        } else {
            QTRY_VERIFY(rig.logs.has(queueLine));
        }

        rig.connectivity.state->gated = false;
        rig.host.releaseHeld();
        rig.backend.releaseHeld(keyPath);

        QTRY_VERIFY2_WITH_TIMEOUT(rig.logs.has(abortLine), qPrintable(rig.log()), kWait);
        QTRY_VERIFY(rig.idle());
        // Whichever step it interrupted: the audio captured from the press reached the service,
        // then the end of it.
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.endOfAudioReceived(), kWait);
        QCOMPARE(rig.speech.audio(), rig.pcm.left(rig.speech.audioBytes()));
        QVERIFY(rig.speech.audioBytes() > 0);
        // No "Start talking" capsule is left behind.
        QTRY_VERIFY(rig.host.methods().lastIndexOf("hideBorderOverlay") >=
                    rig.host.methods().lastIndexOf("showBorderOverlay"));
        // Too short a session to show the recording capsule for.
        if (!queueLine.isEmpty()) QCOMPARE(rig.host.count("showBorderOverlay"), 0);
        QCOMPARE(rig.errors, QStringList());
    }

    // Press, release and press again while the first start still waits for the host: the first
    // session shows nothing more and finishes on its own connection, without touching the second.
    void overtakenStartLeavesTheNewerSessionAlone() {
        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Second", true}})});
        QVERIFY(rig.initialize());

        rig.host.holdNext("showBorderOverlay");
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY(rig.host.isHolding("showBorderOverlay"));
        rig.host.send("onHotkeyReleased");
        QTRY_COMPARE(rig.stopped, 1);

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isRecording() && rig.speech.connectionCount() == 2, kWait);

        rig.host.releaseHeld();
        QTRY_VERIFY(rig.logs.has("⏹️ Stopped during overlay setup — no capsule; the stop delivers"));
        QVERIFY(rig.controller->isRecording());
        QCOMPARE(rig.started, 1);

        rig.host.send("onHotkeyReleased");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), kWait);
        // Both ended their audio; the peer shares this event loop, so the frames may still be on their way.
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.speech.connections().at(0).endOfAudio && rig.speech.connections().at(1).endOfAudio, kWait);
        QCOMPARE(rig.errors, QStringList());
    }

    // Hold mode, a tap and then a press held while the tap's start still waits (a slow
    // connection check): the held press carries that take on until its release. Ending it at
    // the tap's queued stop would drop everything said while the key is held.
    void pressHeldWhileTheLastStartWaitsCarriesItsTakeOn() {
        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        QVERIFY(rig.initialize());
        rig.connectivity.state->gated = true;

        rig.host.send("onHotkeyPressed");
        QTRY_COMPARE(rig.connectivity.state->checks, 1);
        rig.host.send("onHotkeyReleased");
        QTRY_VERIFY(rig.logs.has("⏹️ Release during startup — queuing stop"));
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY(
            rig.logs.has("▶️ Pressed again while starting — the take goes on until this release"));
        QCOMPARE(rig.controller->pressCounts().joinedAStartingTake, 1);

        rig.connectivity.state->gated = false;
        // Still recording with the key held, a second of audio later.
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 32000, kWait);
        QVERIFY(rig.controller->isRecording());
        QCOMPARE(rig.stopped, 0);

        rig.host.send("onHotkeyReleased");
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.endOfAudioReceived(), kWait);
        QCOMPARE(rig.speech.connectionCount(), 1);
        // The screens hear of the stop once its delivery is done.
        QTRY_COMPARE_WITH_TIMEOUT(rig.stopped, 1, kWait);
        QCOMPARE(rig.errors, QStringList());
    }

    void silenceStopsTheSession_data() {
        QTest::addColumn<int>("loudBytes");  // loud audio first, then silence
        QTest::newRow("silence throughout") << 0;
        QTest::newRow("speech then silence") << 32000;
    }

    void silenceStopsTheSession() {
        QFETCH(int, loudBytes);
        Rig rig;
        rig.silenceMs = 300;
        rig.setAudio(testpcm::pattern(loudBytes / 2) + QByteArray(64000, '\0'));
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.logs.has("⏱️ Silence timeout — auto-stopping recording"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
        QVERIFY(rig.idle());
        // The peer shares this event loop: the end frame may still be on its way.
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.endOfAudioReceived(), kWait);
        // Loud chunks keep re-arming the timer, so every one of them was sent before the stop.
        QVERIFY2(rig.speech.audioBytes() >= loudBytes, qPrintable(QString::number(rig.speech.audioBytes())));
    }

    void refusedConnectionsRecoverForTheNextDictation() {
        Rig rig;
        rig.speech.refuseConnections(5);
        QVERIFY(rig.initialize());
        TranscriptionService* first = rig.controller->transcription();

        rig.host.send("onHotkeyPressed");
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors.size(), 1, kWait);
        QCOMPARE(rig.errors.first(), retryMessage);
        QTRY_VERIFY_WITH_TIMEOUT(rig.logs.has("🔄 Re-enabled hotkey monitor after failure"), kWait);
        QVERIFY(rig.logs.hasPrefix("❌ Failed to start: "));
        QVERIFY(rig.idle());
        QCOMPARE(rig.stopped, 1);
        QCOMPARE(rig.speech.refusedCount(), 5);
        QVERIFY(rig.controller->transcription() != first);
        QVERIFY(rig.host.count("hideBorderOverlay") >= 1);
        QVERIFY(rig.host.methods().lastIndexOf("enableHotkeyMonitor") >
                rig.host.indexOf("hideBorderOverlay"));

        // The next press works normally.
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Again", true}})});
        rig.host.send("onHotkeyPressed");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textCalls(), QStringList({"injectText(Again)"}), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 40000, kWait);  // long enough to be billed
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 2, kWait);
        QCOMPARE(rig.host.textCalls(), QStringList({"injectText(Again)"}));
        QVERIFY(rig.idle());
        QCOMPARE(rig.errors.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend.durationReports().size(), 1, kWait);
    }

    // Faults of the outside services leave the controller consistent, and the next dictation works.
    void faultsLeaveTheControllerUsable_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("startFails");  // the start reports the retry message
        QTest::addColumn<QString>("told");     // a stream that broke ends the session and says so

        QTest::newRow("key reply without api_key") << "no key" << true << "";
        QTest::newRow("speech service error message")
            << "error_code" << false
            << "The speech service reported an error — nothing was transcribed. Try again.";
        QTest::newRow("speech service sends garbage") << "garbage" << false << "";
        QTest::newRow("connection dropped mid-dictation")
            << "drop" << false << "Connection lost — the words so far were typed.";
    }

    void faultsLeaveTheControllerUsable() {
        QFETCH(QString, fault);
        QFETCH(bool, startFails);
        QFETCH(QString, told);

        Rig rig;
        const QString keyPath = "/api/auth/quillon-key";
        if (fault == "no key") rig.backend.setFault(keyPath, peers::BackendFault::body("{}").times(1));
        if (fault == "error_code")
            rig.speech.setScript({SpeechStep::afterBytes(3200).error(401, "Invalid API key")});
        if (fault == "garbage") {
            rig.speech.setScript({SpeechStep::afterBytes(3200).raw("{not json"),
                                  SpeechStep::afterBytes(4800).tokens({{"Still", true}})});
        }
        if (fault == "drop") {
            rig.speech.setScript(
                {SpeechStep::afterBytes(3200).tokens({{"Cut", true}}), SpeechStep::afterBytes(4800).drop()});
        }
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        if (startFails) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList({retryMessage}), kWait);
            QTRY_VERIFY_WITH_TIMEOUT(rig.logs.has("🔄 Re-enabled hotkey monitor after failure"), kWait);
        } else if (told.isEmpty()) {
            // Garbage is skipped: the session stays live until the user stops it.
            QTRY_COMPARE_WITH_TIMEOUT(rig.host.textCalls(), QStringList({"injectText(Still)"}), kWait);
            QVERIFY(rig.controller->isRecording());
            rig.host.send("onHotkeyPressed");
            QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
            QCOMPARE(rig.host.textCalls(), QStringList({"injectText(Still)"}));
            QVERIFY(rig.errors.isEmpty());
        } else {
            // A broken stream ends the session: what arrived is typed, and the user is told.
            QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
            QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{told}, kWait);
        }
        QTRY_VERIFY(rig.idle());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);

        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Next", true}})});
        rig.host.clear();
        rig.host.send("onHotkeyPressed");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textCalls(), QStringList({"injectText(Next)"}), kWait);
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 2, kWait);
        QCOMPARE(rig.host.textCalls(), QStringList({"injectText(Next)"}));
        QVERIFY(rig.idle());
    }

    // Starts that end before anything is recorded.
    void refusedStarts_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("overlayMessage");  // shown in red, if any

        const QString quillon = "Cannot reach the Quillon server right now.";
        const QString mazeltov = "Cannot reach the MazelTov transcription server right now.";
        QTest::newRow("signed out") << "signed out" << QStringList({"❌ Cannot start: not logged in"}) << "";
        QTest::newRow("backend unreachable")
            << "backend" << QStringList({"❌ Cannot start: " + quillon}) << quillon;
        QTest::newRow("speech host unreachable")
            << "soniox" << QStringList({"❌ Cannot start: " + mazeltov}) << mazeltov;
        QTest::newRow("check too slow")
            << "slow"
            << QStringList({"⚠️ connectivity: checkAll exceeded 0.2s — assuming sonioxUnavailable",
                            "❌ Cannot start: " + mazeltov})
            << mazeltov;
        QTest::newRow("no time left")
            << "no time" << QStringList({"❌ Cannot start: no remaining time"}) << "";
    }

    void refusedStarts() {
        QFETCH(QString, condition);
        QFETCH(QStringList, lines);
        QFETCH(QString, overlayMessage);

        Rig rig;
        rig.checkLimitMs = 200;
        if (condition == "signed out") rig.auth.setUser(std::nullopt);
        if (condition == "backend") rig.connectivity.state->issue = ConnectionIssue::backendUnavailable;
        if (condition == "soniox") rig.connectivity.state->issue = ConnectionIssue::sonioxUnavailable;
        if (condition == "slow") rig.connectivity.state->gated = true;
        if (condition == "no time") rig.billing.setCachedData(usage(300, 300));
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        for (const QString& line : lines)
            QTRY_VERIFY2_WITH_TIMEOUT(rig.logs.has(line), qPrintable(rig.log()), kWait);
        QTRY_VERIFY(rig.idle());

        if (overlayMessage.isEmpty()) {
            QCOMPARE(rig.host.count("setOverlayStyle"), 0);
        } else {
            // The transient red overlay: style with the message, shown, then reset.
            QTRY_COMPARE(rig.host.count("setOverlayStyle"), 2);
            const auto style = rig.host.callsOf("setOverlayStyle").first().arguments;
            QCOMPARE(style.value("label").toString(), overlayMessage);
            QCOMPARE(style.value("colorHex").toString(), QString("#FF3B30"));
        }
        // The notice is called after the host has answered the overlay, a turn after the start ended.
        QTRY_COMPARE(rig.host.count("showNoTimeOverlay"), condition == "no time" ? 1 : 0);
        QTRY_COMPARE(rig.noTime, condition == "no time" ? 1 : 0);
        for (const auto& call : rig.host.callsOf("showBorderOverlay")) {
            QCOMPARE(call.arguments.value("isConnecting"), QVariant(false));  // never the recording overlay
        }
        QCOMPARE(rig.started, 0);
        QCOMPARE(rig.backend.requestCount("/api/auth/quillon-key"), 0);
        QCOMPARE(rig.speech.attemptCount(), 0);
        QVERIFY(rig.errors.isEmpty());
    }

    void remainingTimeFromThreeQuartersUsed_data() {
        QTest::addColumn<bool>("hasBilling");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("allowance");
        QTest::addColumn<QString>("shown");  // empty: nothing shown

        QTest::newRow("exactly 75 %") << true << qint64(225) << qint64(300) << "1 min left";
        QTest::newRow("74.9 %") << true << qint64(2247) << qint64(3000) << "";
        QTest::newRow("no billing data") << false << qint64(0) << qint64(0) << "";
    }

    void remainingTimeFromThreeQuartersUsed() {
        QFETCH(bool, hasBilling);
        QFETCH(qint64, used);
        QFETCH(qint64, allowance);
        QFETCH(QString, shown);

        Rig rig;
        if (hasBilling) rig.billing.setCachedData(usage(used, allowance));
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() > 0, kWait);  // the start went all the way
        QCOMPARE(rig.started, 1);
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);

        const auto calls = rig.host.callsOf("setRemainingTime");
        if (shown.isEmpty()) {
            QCOMPARE(calls.size(), 0);
        } else {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls.first().arguments.value("text").toString(), shown);
            QVERIFY(rig.host.indexOf("setRemainingTime") > rig.host.indexOf("showBorderOverlay"));
        }
    }

    void menuBarClickTogglesInHoldMode() {
        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        QVERIFY(rig.initialize());

        rig.host.send("onMenuBarClicked");
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() > 0, kWait);
        QVERIFY(rig.logs.has("🖱️ Menu bar clicked - toggling"));
        rig.host.send("onMenuBarClicked");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
        QVERIFY(rig.idle());
        // The peer shares this event loop: the end frame may still be on its way.
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.endOfAudioReceived(), kWait);
    }

    // The host runs the wake's update check itself: one fetch per wake, not two.
    void wakeRecyclesNetworkStateOnly() {
        Rig rig;
        QVERIFY(rig.initialize());
        rig.host.send("onSystemDidWake");
        QTRY_VERIFY(rig.logs.has("☀️ System wake — recycling network state"));
        QTest::qWait(50);
        QCOMPARE(rig.host.count("checkForUpdates"), 0);
        QCOMPARE(rig.connectivity.state->resets, 1);
        QCOMPARE(rig.dns.resets, 1);
    }
};

QTEST_GUILESS_MAIN(TestDictationSession)
#include "test_dictation_session.moc"
