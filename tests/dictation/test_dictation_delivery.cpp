// What a dictation delivers when it ends: the speech service's last words,
// which arrive after the end of the audio, sessions that follow each other
// closely, and starts that fail after the user has moved on.

#include <QTest>

#include "tests/dictation/dictation_rig.h"

using namespace dictationtest;

namespace {

// What the focused application ends up with after the host's typing and pastes.
QString received(const ScriptedHost& host) {
    QString text;
    for (const ScriptedHost::Call& call : host.calls()) {
        const QString method = call.method;
        if (method == "injectText" || method == "pasteText") {
            text += call.arguments.value("text").toString();
        } else if (method == "injectIncremental") {
            const QString oldText = call.arguments.value("oldText").toString();
            const QString newText = call.arguments.value("newText").toString();
            qsizetype common = 0;
            while (common < oldText.size() && common < newText.size() && oldText[common] == newText[common])
                ++common;
            text.chop(oldText.size() - common);
            text += newText.mid(common);
        }
    }
    return text;
}

QStringList pastes(const ScriptedHost& host) {
    QStringList texts;
    for (const auto& call : host.callsOf("pasteText")) texts.append(call.arguments.value("text").toString());
    return texts;
}

// "Hello" final and " wor" still tentative while the user speaks; " world" only after the audio ended.
const QList<SpeechStep> lateLastWord{
    SpeechStep::afterBytes(3200).tokens({{"Hello", true}, {" wor", false}}),
    SpeechStep::atEnd().tokens({{" world", true}}),
};

}  // namespace

class TestDictationDelivery : public QObject {
    Q_OBJECT
private slots:
    void lastWordsAfterTheEndOfAudioAreDelivered_data() {
        QTest::addColumn<bool>("holdMode");
        QTest::addColumn<int>("serviceDelayMs");  // end of audio → last final tokens and "finished"
        QTest::addColumn<bool>("finishes");
        QTest::addColumn<int>("finishWaitMs");
        QTest::addColumn<QString>("expected");

        QTest::newRow("hold") << true << 300 << true << 3000 << "Hello world";
        QTest::newRow("toggle") << false << 300 << true << 3000 << "Hello world";
        QTest::newRow("hold, service never says finished") << true << 300 << false << 800 << "Hello world";
        QTest::newRow("toggle, service never says finished") << false << 300 << false << 800 << "Hello world";
        // Nothing more arrives within the bound: the tentative text is used as it stands.
        QTest::newRow("hold, last words too late") << true << 2000 << true << 400 << "Hello wor";
    }

    void lastWordsAfterTheEndOfAudioAreDelivered() {
        QFETCH(bool, holdMode);
        QFETCH(int, serviceDelayMs);
        QFETCH(bool, finishes);
        QFETCH(int, finishWaitMs);
        QFETCH(QString, expected);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", holdMode ? "true" : "false");
        rig.store.setValue("hotkey_enter_mode", "true");
        rig.store.setValue("restore_clipboard_after_paste", "true");
        rig.speech.setScript(lateLastWord);
        rig.speech.setEndOfAudioDelay(serviceDelayMs);
        rig.speech.setFinishOnEndOfAudio(finishes);
        rig.tuneTimings = [finishWaitMs](TranscriptionTimings& t) { t.finishWaitMs = finishWaitMs; };
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        if (holdMode) {
            QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("updateTranscriptPreview") == 1, kWait);
            // The host leaves the delivery to the app: it must not paste its own preview on release.
            QCOMPARE(rig.host.callsOf("setSuppressAutoInject").last().arguments.value("suppress"),
                     QVariant(true));
            rig.host.send("onHotkeyReleased");
        } else {
            // The final word is typed; the tentative one is on show, not typed.
            QTRY_VERIFY_WITH_TIMEOUT(previewed(rig.host, "wor"), kWait);
            QCOMPARE(received(rig.host), QString("Hello"));
            rig.host.send("onHotkeyPressed");
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.methods().contains("hideBorderOverlay"), kWait);

        QCOMPARE(received(rig.host), expected);
        QVERIFY(rig.idle());
        // Without the service's "finished" the text may be short of words: the user hears of it.
        const bool cut = !finishes || expected.endsWith("wor");
        if (cut) {
            QTRY_COMPARE(rig.errors,
                         QStringList{QString("The last words did not arrive in time — the text so far "
                                             "was %1.")
                                         .arg(holdMode ? "pasted" : "typed")});
        } else {
            QVERIFY(rig.errors.isEmpty());
        }
        const QStringList calls = rig.host.methods();
        if (holdMode) {
            // One paste of the whole text, Return after it, then the overlay goes.
            QCOMPARE(pastes(rig.host), QStringList{expected});
            // The user's choice goes with the paste.
            QCOMPARE(rig.host.callsOf("pasteText").first().arguments.value("restoreClipboard"),
                     QVariant(true));
            QCOMPARE(rig.host.count("injectEnter"), 1);
            QVERIFY(calls.indexOf("pasteText") < calls.indexOf("injectEnter"));
            QVERIFY(calls.indexOf("injectEnter") < calls.lastIndexOf("hideBorderOverlay"));
            QCOMPARE(rig.host.callsOf("setSuppressAutoInject").last().arguments.value("suppress"),
                     QVariant(false));
        } else {
            QCOMPARE(rig.host.count("pasteText"), 0);
            QCOMPARE(rig.host.count("injectEnter"), 0);
            QVERIFY(calls.lastIndexOf("injectText") < calls.lastIndexOf("hideBorderOverlay"));
        }
        QCOMPARE(rig.logs.hasPrefix("⚠️ No end of transcript from MazelTov within"),
                 !finishes || expected.endsWith("wor"));
        QVERIFY2(rig.logs.hasPrefix("⏱️ Dictation latency: stop → final text "), qPrintable(rig.log()));
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.endOfAudioReceived(), kWait);
    }

    // A stop that is not a release, in hold mode, delivers the same way; Return only after text.
    // Spoken punctuation from a service that sends none, the command's words split over
    // tokens and revised while tentative: on by default with a speech service on this machine.
    void spokenPunctuationReachesTheWindow_data() {
        QTest::addColumn<bool>("holdMode");
        QTest::addColumn<QString>("stored");  // "" leaves the default
        QTest::addColumn<QString>("expected");
        for (const bool hold : {true, false}) {
            const char* mode = hold ? "hold" : "toggle";
            QTest::addRow("%s, default", mode) << hold << ""
                                               << "Hello,\nworld. Bye";
            QTest::addRow("%s, off", mode) << hold << "false"
                                           << "Hello comma new line world period bye";
        }
    }

    void spokenPunctuationReachesTheWindow() {
        QFETCH(bool, holdMode);
        QFETCH(QString, stored);
        QFETCH(QString, expected);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", holdMode ? "true" : "false");
        if (!stored.isEmpty()) rig.store.setValue("spoken_punctuation", stored);
        rig.speech.setScript({
            SpeechStep::afterBytes(3200).tokens({{"Hello", true}, {" com", false}}),
            SpeechStep::afterBytes(6400).tokens({{" comma", true}, {" new", true}, {" lime", false}}),
            SpeechStep::atEnd().tokens(
                {{" line", true}, {" world", true}, {" period", true}, {" bye", true}}),
        });
        rig.speech.setEndOfAudioDelay(200);
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        if (!holdMode) {
            // Typed so far: never a word the next tokens may still turn into a mark.
            QTRY_COMPARE_WITH_TIMEOUT(received(rig.host),
                                      QString(stored.isEmpty() ? "Hello," : "Hello comma new"), kWait);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 6400, kWait);
        }
        rig.host.send(holdMode ? "onHotkeyReleased" : "onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.methods().contains("hideBorderOverlay"), kWait);
        QCOMPARE(received(rig.host), expected);
        QVERIFY(rig.errors.isEmpty());
    }

    void otherStopsInHoldModeDeliver_data() {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("speaks");

        QTest::newRow("menu bar, speech") << "menu bar" << true;
        QTest::newRow("menu bar, nothing said") << "menu bar" << false;
        QTest::newRow("silence, speech") << "silence" << true;
        QTest::newRow("silence, nothing said") << "silence" << false;
    }

    void otherStopsInHoldModeDeliver() {
        QFETCH(QString, trigger);
        QFETCH(bool, speaks);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.store.setValue("hotkey_enter_mode", "true");
        if (trigger == "silence") {
            rig.setAudio(QByteArray(16000 * 2 * 3, '\0'));
            rig.silenceMs = 700;
        }
        if (speaks) rig.speech.setScript(lateLastWord);
        rig.speech.setEndOfAudioDelay(200);
        QVERIFY(rig.initialize());

        if (trigger == "menu bar")
            rig.host.send("onMenuBarClicked");
        else
            rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 6400, kWait);
        if (trigger == "menu bar") rig.host.send("onMenuBarClicked");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
        // The user still holds the keys when silence ends the session: the paste waits for them.
        if (trigger == "silence") rig.host.send("onHotkeyReleased");
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.methods().contains("hideBorderOverlay"), kWait);

        const QStringList calls = rig.host.methods();
        if (speaks) {
            QCOMPARE(pastes(rig.host), QStringList{"Hello world"});
            QCOMPARE(rig.host.count("injectEnter"), 1);
            QVERIFY(calls.indexOf("pasteText") < calls.indexOf("injectEnter"));
        } else {
            QCOMPARE(rig.host.count("pasteText"), 0);
            QCOMPARE(rig.host.count("injectEnter"), 0);
        }
        QVERIFY(rig.host.textCalls().isEmpty());
        QCOMPARE(rig.logs.has("⏱️ Silence timeout — auto-stopping recording"), trigger == "silence");
    }

    // Release and press again before the previous stop has finished: each session records and
    // delivers its own text, and nothing of the first one lands on the second.
    void quickRepressGivesALiveSession_data() {
        QTest::addColumn<int>("gapMs");
        QTest::newRow("0 ms") << 0;
        QTest::newRow("20 ms") << 20;
        QTest::newRow("50 ms") << 50;
    }

    void quickRepressGivesALiveSession() {
        QFETCH(int, gapMs);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.speech.setEndOfAudioDelay(250);
        QVERIFY(rig.initialize());

        const QStringList words{"One", "Two", "Three"};
        for (int i = 0; i < words.size(); ++i) {
            // Applies to the next connection, which is this session's.
            rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{words[i], false}})});
            if (i > 0) QTest::qWait(gapMs);
            const int before = int(rig.host.calls().size());
            rig.host.send("onHotkeyPressed");
            QTRY_VERIFY_WITH_TIMEOUT(rig.controller->isRecording() && rig.speech.connectionCount() == i + 1,
                                     kWait);
            QTRY_VERIFY_WITH_TIMEOUT(
                rig.host.count("updateTranscriptPreview") > 0 &&
                    rig.host.callsOf("updateTranscriptPreview").last().arguments.value("text").toString() ==
                        words[i],
                kWait);
            // While this session records, the previous one's stop sends nothing that hides it.
            const QStringList since = rig.host.methods().mid(before);
            QVERIFY2(since.lastIndexOf("hideBorderOverlay") < since.indexOf("showBorderOverlay"),
                     qPrintable(since.join(',')));
            rig.host.send("onHotkeyReleased");
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), words.join(QString()), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);
        // Only the last session still owned the overlay when it finished.
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.count("hideBorderOverlay"), 1, kWait);

        QCOMPARE(pastes(rig.host), words);
        QCOMPARE(rig.started, int(words.size()));
        QVERIFY(rig.errors.isEmpty());
        QCOMPARE(rig.speech.connectionCount(), int(words.size()));
        for (const auto& connection : rig.speech.connections()) {
            QVERIFY(connection.audioBytes >= 3200);
            QVERIFY(connection.endOfAudio);
        }
    }

    // The key request of a start the user already released fails slowly, while a newer session
    // runs: the released words are lost, so the user is told, and the newer session goes on.
    void lateFailureOfAReleasedStartIsToldAndTheNextGoesOn() {
        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.backend.setFault("/api/auth/quillon-key",
                             peers::BackendFault::status(504, "gateway").delayed(1200).times(1));
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Still here", true}})});
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.backend.requestCount("/api/auth/quillon-key") == 1, kWait);
        rig.host.send("onHotkeyReleased");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("updateTranscriptPreview") == 1, kWait);
        const int recordingAt = int(rig.host.calls().size());

        QTRY_VERIFY_WITH_TIMEOUT(
            rig.logs.hasPrefix("❌ Could not connect after the release: Failed to get API key: gateway"),
            kWait);
        QCOMPARE(rig.errors, QStringList{retryMessage});
        QVERIFY(rig.controller->isRecording());
        QCOMPARE(rig.host.methods().mid(recordingAt).count("hideBorderOverlay"), 0);
        QVERIFY(!rig.logs.has("🔄 Recreated TranscriptionService after failure"));

        rig.host.send("onHotkeyReleased");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 2, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(pastes(rig.host), QStringList{"Still here"}, kWait);
    }

    // A key request that never answers fails the start after its limit; the next start works.
    void keyRequestThatNeverAnswersFailsTheStart() {
        Rig rig;
        rig.backend.setFault("/api/auth/quillon-key", peers::BackendFault::hold().times(1));
        rig.tuneTimings = [](TranscriptionTimings& t) { t.keyRequestMs = 500; };
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Back", true}})});
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{retryMessage}, kWait);
        QVERIFY2(rig.logs.hasPrefix("❌ Failed to start: Request to "), qPrintable(rig.log()));
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle(), kWait);

        rig.host.send("onHotkeyPressed");
        QTRY_COMPARE_WITH_TIMEOUT(received(rig.host), QString("Back"), kWait);
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 2, kWait);
        QCOMPARE(received(rig.host), QString("Back"));
        QCOMPARE(rig.errors.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDictationDelivery)
#include "test_dictation_delivery.moc"
