// Dictations that follow each other closely, streams that revise, break or
// end late, and a desktop that does not wait: held modifiers, a focus that
// moves. Each dictation must arrive once, whole, in order, in the window the
// user meant, and a failure must be told.

#include <QTest>

#include "app/services/dictation/settled_text.h"
#include "app/services/dictation/text_injector.h"
#include "tests/dictation/dictation_rig.h"

using namespace dictationtest;

namespace {

QStringList previews(const ScriptedHost& host) {
    QStringList texts;
    for (const auto& call : host.callsOf("updateTranscriptPreview"))
        texts.append(call.arguments.value("text").toString());
    return texts;
}

// The user ends the dictation: a release in hold mode, a second tap in toggle mode.
void end(Rig& rig, bool holdMode) {
    if (holdMode) {
        rig.host.send("onHotkeyReleased");
    } else {
        rig.host.tap();
    }
}

void begin(Rig& rig, bool holdMode) {
    if (holdMode) {
        rig.host.send("onHotkeyPressed");
    } else {
        rig.host.tap();
    }
}

}  // namespace

class TestDictationHandover : public QObject {
    Q_OBJECT
private slots:
    // Final tokens arrive one by one and the clean-up runs over the whole text each time: what
    // toggle mode types at each step must stay a start of everything typed later.
    void settledTextIsNeverTakenBack_data() {
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<bool>("hideFillers");
        QTest::addColumn<bool>("spokenPunctuation");
        QTest::newRow("name split over tokens") << QStringList{"Quill", " on", " rocks"} << false << false;
        QTest::newRow("name split inside a word") << QStringList{"quill", "on", " rocks"} << false << false;
        QTest::newRow("name, fillers on") << QStringList{"Ask", " Quil", "lon", " now"} << true << false;
        QTest::newRow("filler between commas")
            << QStringList{"Hello", ",", " uh", ",", " world", "."} << true << false;
        QTest::newRow("filler opens the text")
            << QStringList{"um", " so", " we", " uh", " ship", " it"} << true << false;
        QTest::newRow("filler built from pieces") << QStringList{"Yes", " u", "m", " no"} << true << false;
        QTest::newRow("filler then a new sentence")
            << QStringList{"Done", ".", " uh", " the", " end"} << true << false;
        QTest::newRow("dots become an ellipsis")
            << QStringList{"Wait", ".", ".", ".", " what"} << true << false;
        // Spoken punctuation: a command's first word, a command word begun, a mark
        // whose word grows into another word.
        QTest::newRow("new line over tokens")
            << QStringList{"hello", " new", " line", " world"} << false << true;
        QTest::newRow("full stop in pieces")
            << QStringList{"done", " full", " st", "op", " the", " end"} << false << true;
        QTest::newRow("command word begun") << QStringList{"so", " per", "iod", " next"} << false << true;
        QTest::newRow("mark word grows on") << QStringList{"a", " period", "ic", " table"} << false << true;
        QTest::newRow("new, then not a line")
            << QStringList{"a", " new", " line", "s", " test"} << false << true;
        QTest::newRow("filler before a command")
            << QStringList{"yes", " um", " comma", " no", " question", " mark"} << true << true;
    }

    void settledTextIsNeverTakenBack() {
        QFETCH(QStringList, tokens);
        QFETCH(bool, hideFillers);
        QFETCH(bool, spokenPunctuation);
        const QString en = QStringLiteral("en");
        const std::optional<QString> commands = spokenPunctuation ? std::optional(en) : std::nullopt;
        QString finalText;
        QStringList typed{QString()};
        for (const QString& token : tokens) {
            finalText += token;
            const QString cleaned = transcript::postProcess(finalText, hideFillers, en, spokenPunctuation);
            typed.append(settled::settledPrefix(cleaned, hideFillers, commands));
        }
        const QString whole = transcript::postProcess(finalText, hideFillers, en, spokenPunctuation);
        for (qsizetype i = 1; i < typed.size(); ++i) {
            QVERIFY2(typed[i].startsWith(typed[i - 1]), qPrintable(typed[i - 1] + " -> " + typed[i]));
            QVERIFY2(whole.startsWith(typed[i]), qPrintable(typed[i] + " / " + whole));
        }
    }

    // B is pressed while A still waits for its last words: B records from its first byte at once,
    // and A's text, then B's, arrive exactly once each.
    void repressWhileThePreviousOneFinalises_data() {
        QTest::addColumn<bool>("holdMode");
        QTest::addColumn<int>("gapMs");
        QTest::addColumn<int>("finaliseMs");
        for (const bool hold : {true, false}) {
            for (const int finalise : {0, 300}) {
                for (const int gap : {0, 20, 50, 200}) {
                    QTest::addRow("%s, finalise %d ms, gap %d ms", hold ? "hold" : "toggle", finalise, gap)
                        << hold << gap << finalise;
                }
            }
        }
    }

    void repressWhileThePreviousOneFinalises() {
        QFETCH(bool, holdMode);
        QFETCH(int, gapMs);
        QFETCH(int, finaliseMs);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", holdMode ? "true" : "false");
        rig.speech.setEndOfAudioDelay(finaliseMs);
        QVERIFY(rig.initialize());

        // Tentative while speaking, final only after the end of the audio.
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Alpha", false}})});
        begin(rig, holdMode);
        QTRY_VERIFY_WITH_TIMEOUT(previewed(rig.host, "Alpha"), kWait);

        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{" Bravo", false}})});
        end(rig, holdMode);
        QTest::qWait(gapMs);
        begin(rig, holdMode);
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.connectionCount() == 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(previewed(rig.host, "Bravo"), kWait);
        end(rig, holdMode);

        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("Alpha Bravo"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);
        QVERIFY(rig.idle());
        QCOMPARE(rig.host.textInFocus(), QString("Alpha Bravo"));
        QCOMPARE(rig.started, 2);
        QCOMPARE(rig.errors, QStringList());
        QVERIFY(!rig.logs.has(
            "⏹️ Stopped during the start's checks — the stop delivers what was captured"));
        // B's first bytes reached the service: its audio is the recording from the start.
        for (const peers::SpeechConnection& connection : rig.speech.connections()) {
            QVERIFY(connection.audioBytes >= 3200);
            QCOMPARE(connection.audio(), rig.pcm.left(connection.audioBytes));
        }
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.connections().at(1).endOfAudio, kWait);
    }

    // What the preview showed is what arrives, and both modes give the same text for one stream:
    // words the service never finalised stay, revised interim words leave no trace.
    void bothModesDeliverWhatThePreviewShowed_data() {
        QTest::addColumn<bool>("holdMode");
        QTest::addColumn<QList<SpeechStep>>("script");
        QTest::addColumn<bool>("finalizeAtEnd");
        QTest::addColumn<QString>("expected");

        const QList<SpeechStep> neverFinalised{
            SpeechStep::afterBytes(3200).tokens({{"Hello", true}, {" world", false}}),
        };
        const QList<SpeechStep> revisedThenFinal{
            SpeechStep::afterBytes(3200).tokens({{"Quick", true}, {" bra", false}}),
            SpeechStep::afterBytes(6400).tokens({{" brown", true}, {" fox", true}}),
        };
        const QList<SpeechStep> shrinkingInterim{
            SpeechStep::afterBytes(3200).tokens({{"Hello", true}, {" wor", false}}),
            SpeechStep::afterBytes(6400).tokens({{" w", false}}),
            SpeechStep::afterBytes(9600).tokens({{" world", true}}),
        };
        const QList<SpeechStep> longSentence{
            SpeechStep::afterBytes(3200).tokens({{"One", true}, {" two", true}, {" thr", false}}),
            SpeechStep::afterBytes(6400).tokens({{" three", true}, {" four", true}, {" five", true}}),
            SpeechStep::afterBytes(9600).tokens({{" six", true}, {" seven", false}}),
        };
        for (const bool hold : {true, false}) {
            const char* mode = hold ? "hold" : "toggle";
            QTest::addRow("%s, interim never finalised", mode)
                << hold << neverFinalised << false << "Hello world";
            QTest::addRow("%s, revised then final", mode)
                << hold << revisedThenFinal << true << "Quick brown fox";
            QTest::addRow("%s, wor w world", mode) << hold << shrinkingInterim << true << "Hello world";
            QTest::addRow("%s, long sentence", mode)
                << hold << longSentence << false << "One two three four five six seven";
        }
    }

    void bothModesDeliverWhatThePreviewShowed() {
        QFETCH(bool, holdMode);
        QFETCH(QList<SpeechStep>, script);
        QFETCH(bool, finalizeAtEnd);
        QFETCH(QString, expected);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", holdMode ? "true" : "false");
        rig.speech.setScript(script);
        rig.speech.setFinalizeAtEnd(finalizeAtEnd);
        rig.speech.setEndOfAudioDelay(100);
        QVERIFY(rig.initialize());

        begin(rig, holdMode);
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.connectionCount() == 1 && rig.speech.audioBytes() >= 16000,
                                 kWait);
        QTRY_VERIFY_WITH_TIMEOUT(rig.speech.lastConnection().sent.size() == script.size(), kWait);
        // Toggle mode types only words that can no longer change: what is in the window is a
        // start of the final text at every moment.
        QVERIFY2(expected.startsWith(rig.host.textInFocus()), qPrintable(rig.host.textInFocus()));
        end(rig, holdMode);

        QTRY_COMPARE_WITH_TIMEOUT(rig.stopped, 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);
        QCOMPARE(rig.host.textInFocus(), expected);
        QCOMPARE(rig.host.count("injectIncremental"), 0);  // nothing typed had to be taken back
        QCOMPARE(rig.errors, QStringList());
        if (!holdMode) {
            // The interim tail was on show while typing, and goes at the end.
            QVERIFY(rig.host.count("updateTranscriptPreview") > 0);
            QCOMPARE(previews(rig.host).last(), QString());
            QCOMPARE(rig.host.count("pasteText"), 0);
        } else {
            QCOMPARE(previews(rig.host).last(), expected);
            QCOMPARE(rig.host.count("pasteText"), 1);
        }
    }

    // The stream breaks mid-dictation: the words that arrived are delivered, and the user is told.
    void failureMidDictationIsTold_data() {
        QTest::addColumn<bool>("holdMode");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");

        QTest::newRow("hold, dropped") << true << "drop"
                                       << "Connection lost — the words so far were pasted.";
        QTest::newRow("toggle, dropped") << false << "drop"
                                         << "Connection lost — the words so far were typed.";
        QTest::newRow("hold, service error")
            << true << "error"
            << "The speech service reported an error — the words so far were pasted.";
        QTest::newRow("toggle, service error")
            << false << "error"
            << "The speech service reported an error — the words so far were typed.";
        QTest::newRow("hold, silent at the end")
            << true << "silent"
            << "The last words did not arrive in time — the text so far was pasted.";
    }

    void failureMidDictationIsTold() {
        QFETCH(bool, holdMode);
        QFETCH(QString, fault);
        QFETCH(QString, message);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", holdMode ? "true" : "false");
        rig.store.setValue("hotkey_enter_mode", "true");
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
        if (fault == "silent") {
            QTRY_VERIFY_WITH_TIMEOUT(rig.speech.audioBytes() >= 9600, kWait);
            end(rig, holdMode);
        } else {
            // The session ends by itself; the user lets go later.
            QTRY_COMPARE_WITH_TIMEOUT(rig.stopped, 1, kWait);
            if (holdMode) {
                // Told while still holding the hotkey, not only once the paste is done.
                const QString now = (fault == "drop" ? QString("Connection lost")
                                                     : QString("The speech service reported an error")) +
                                    " — let go of the hotkey to paste the words so far.";
                QTRY_VERIFY_WITH_TIMEOUT(redOverlayShown(rig.host, now), kWait);
                QCOMPARE(rig.host.textInFocus(), QString());
                rig.host.send("onHotkeyReleased");
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{message}, kWait);
        QTRY_VERIFY(redOverlayShown(rig.host, message));
        QTRY_VERIFY_WITH_TIMEOUT(!rig.controller->isStopping(), kWait);
        QVERIFY(rig.idle());
        QCOMPARE(rig.host.textInFocus().trimmed(), QString("Partial words"));
    }

    // "Yes, send it" said while the connection is still being made: nothing of it is lost.
    void releaseWhileConnectingDelivers() {
        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.speech.setHoldHandshakes(true);
        rig.speech.setScript({SpeechStep::atEnd().tokens({{"Yes, send it", true}})});
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_COMPARE_WITH_TIMEOUT(rig.speech.heldHandshakeCount(), 1, kWait);
        QTest::qWait(200);  // speech captured while connecting
        rig.host.send("onHotkeyReleased");
        QTRY_VERIFY(rig.logs.has("⏳ Stop while connecting — finishing the connection first"));
        rig.speech.releaseHandshakes();

        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("Yes, send it"), kWait);
        const peers::SpeechConnection& connection = rig.speech.lastConnection();
        QVERIFY(connection.audioBytes >= 3200);
        QCOMPARE(connection.audio(), rig.pcm.left(connection.audioBytes));
        QVERIFY(connection.endOfAudio);
        QCOMPARE(rig.errors, QStringList());
    }

    // A mode hotkey whose start is refused, or a tap of it, leaves no mode behind for the next plain
    // dictation.
    void refusedModeStartLeavesNoMode_data() {
        QTest::addColumn<QString>("refusal");
        QTest::newRow("offline") << "offline";
        QTest::newRow("tap shorter than the connection check") << "tap";
    }

    void refusedModeStartLeavesNoMode() {
        QFETCH(QString, refusal);

        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.store.setValue(PostProcessModesService::cacheKey,
                           R"([{"id":"fr","name":"French","displayLabel":"FR","colorHex":"#3366FF",)"
                           R"("defaultHotkey":"","targetLanguage":"fr"}])");
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Plain", true}})});
        QVERIFY(rig.initialize());

        const QVariantMap mode{{"modeId", "fr"}};
        if (refusal == "offline") {
            rig.connectivity.state->issue = ConnectionIssue::backendUnavailable;
            rig.host.send("onModeHotkeyPressed", mode);
            QTRY_VERIFY(rig.logs.hasPrefix("❌ Cannot start: "));
            rig.host.send("onModeHotkeyReleased", mode);
        } else {
            rig.connectivity.state->gated = true;
            rig.host.send("onModeHotkeyPressed", mode);
            QTRY_COMPARE(rig.connectivity.state->checks, 1);
            rig.host.send("onModeHotkeyReleased", mode);
            rig.connectivity.state->gated = false;
            QTRY_VERIFY(rig.logs.has(
                "⏹️ Stopped during the start's checks — the stop delivers what was captured"));
        }
        // Done with the tap's own delivery too, which may still be rewriting when the start is over.
        QTRY_VERIFY_WITH_TIMEOUT(rig.idle() && !rig.controller->isStopping(), kWait);
        rig.connectivity.state->issue = ConnectionIssue::none;
        // The tap's own words (if it caught any) went through its mode; the next dictation does not.
        const int rewrites = rig.backend.requestCount("/api/postprocess/run");
        const QString before = rig.host.textInFocus();

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(previewed(rig.host, "Plain"), kWait);
        rig.host.send("onHotkeyReleased");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), before + QString("Plain"), kWait);
        // Pasted as said, not sent through the mode.
        QCOMPARE(rig.backend.requestCount("/api/postprocess/run"), rewrites);
        QCOMPARE(rig.host.callsOf("setOverlayStyle").last().arguments.value("label"), QVariant());
    }

    // The user moved to another window before the paste: no text and no Return land there, and
    // the user learns where the text is.
    void focusMovedBeforeThePaste() {
        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.store.setValue("hotkey_enter_mode", "true");
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"rm -rf build", true}})});
        rig.speech.setEndOfAudioDelay(200);
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(previewed(rig.host, "rm -rf build"), kWait);
        rig.host.send("onHotkeyReleased");
        rig.host.moveFocus("777");  // Alt+Tab while the last words are finalised

        const QString told = "The window changed — your text is on the clipboard. Press Ctrl+V to paste it.";
        QTRY_COMPARE_WITH_TIMEOUT(rig.errors, QStringList{told}, kWait);
        QCOMPARE(rig.host.callsOf("pasteText").first().arguments.value("target").toString(), QString("4242"));
        QCOMPARE(rig.host.pasteAnswers(), QStringList{"focusChanged"});
        QCOMPARE(rig.host.count("injectEnter"), 0);
        QCOMPARE(rig.host.textIn("777"), QString());
        QCOMPARE(rig.host.textIn("4242"), QString());
        QTRY_VERIFY(redOverlayShown(rig.host, told));
    }

    // A refused start's error capsule is hidden after a while, but not once the next dictation has
    // shown its own capsule meanwhile.
    void errorCapsuleLeavesTheNextSessionsOverlayAlone() {
        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Later", true}})});
        QVERIFY(rig.initialize());
        TextInjector::transientErrorOverlayMs = 400;

        rig.connectivity.state->issue = ConnectionIssue::backendUnavailable;
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY(rig.host.count("showBorderOverlay") == 1);
        rig.host.send("onHotkeyReleased");
        rig.connectivity.state->issue = ConnectionIssue::none;
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(previewed(rig.host, "Later"), kWait);
        const int capsuleAt = rig.host.methods().lastIndexOf("showBorderOverlay");
        QTest::qWait(600);  // past the error capsule's time
        const QStringList since = rig.host.methods().mid(capsuleAt);
        QVERIFY2(!since.contains("hideBorderOverlay"), qPrintable(since.join(',')));
        QVERIFY2(!since.contains("setOverlayStyle"), qPrintable(since.join(',')));
        QVERIFY(rig.controller->isRecording());
        rig.host.send("onHotkeyReleased");
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("Later"), kWait);
    }

    // A paste that waits for held modifiers does not hold up the next dictation's start.
    void heldModifiersDelayThePasteNotTheNextStart() {
        Rig rig;
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.store.setValue("hotkey_enter_mode", "true");
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"First", true}})});
        QVERIFY(rig.initialize());

        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY_WITH_TIMEOUT(previewed(rig.host, "First"), kWait);
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Second", true}})});
        rig.host.send("onHotkeyReleased");
        rig.host.send("onHotkeyPressed");  // held again at once
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("pasteText") == 1, kWait);
        QVERIFY(rig.host.modifiersHeld());
        QCOMPARE(rig.host.textInFocus(), QString());  // A waits for the keys to go up
        QTRY_VERIFY_WITH_TIMEOUT(previewed(rig.host, "Second"), kWait);
        rig.host.send("onHotkeyReleased");

        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textInFocus(), QString("First\nSecond\n"), kWait);
        QCOMPARE(rig.errors, QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDictationHandover)
#include "test_dictation_handover.moc"
