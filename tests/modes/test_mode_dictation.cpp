// Mode-bound dictations through the session controller: the mode hotkeys it
// registers with a scripted host, what a press of one does, and the backend
// rewrite after the release, against the local speech-service and backend peers.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform/file_audio_recorder.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/modes/post_process_runner.h"
#include "app/services/network/backend_http_client.h"
#include "app/services/network/connectivity_service.h"
#include "app/services/network/dns_resolver.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/speech_service_peer.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/message_capture.h"
#include "tests/support/pcm_fixture.h"
#include "tests/support/reachable_connectivity.h"
#include "tests/support/scripted_host.h"

using peers::BackendFault;
using peers::SpeechStep;
using testsupport::ScriptedHost;

// Registers BackendFault with Qt's metatype system so it can be used as a QTest data column, as in
// modeBoundDictationIsRewritten_data.
Q_DECLARE_METATYPE(BackendFault)

namespace {

// Upper bound in milliseconds for the QTRY and qWaitFor waits in these tests, since every
// dictation goes through the local peers.
constexpr int kWait = 15000;
// Backend route of the rewrite request; the faults, held replies and request counts in the tests
// are keyed by it.
const QString runPath = QStringLiteral("/api/postprocess/run");
// Store key of the per-mode hotkey overrides: a JSON object that maps a mode id to combination
// text or to null.
const QString overridesKey = QStringLiteral("post_process_mode_hotkey_overrides_v1");
// Store key of the active mode id; the tests expect it to be removed when the active mode is set
// to an empty id.
const QString activeModeKey = QStringLiteral("post_process_active_mode_id");

using testsupport::ReachableConnectivity;

// The argument map the host sends with mode hotkey events; the tests also send an empty id, or no
// map at all, and expect nothing to start.
QVariantMap modeArguments(const QString& modeId) {
    return QVariantMap{{"modeId", modeId}};
}

// Fixture on top of ControllerRig. It starts both peers, signs in a user and writes a PCM file,
// then builds the modes service and rewrite runner that initialize hands to the controller. client
// is built by its member initializer before the constructor body uses it.
struct Rig : testsupport::ControllerRig {
    MessageCapture logs;
    ScriptedHost host;
    ReachableConnectivity connectivity;
    DnsResolver dns;
    peers::BackendPeer backend;
    peers::SpeechServicePeer speech;
    std::unique_ptr<BoundedHttpClient> client = buildBoundedHttpClient();
    std::unique_ptr<PostProcessModesService> modes;
    std::unique_ptr<PostProcessRunner> runner;
    QTemporaryDir dir;
    QString audioPath;
    // Counts onRecordingStopped calls; errors collects every onError message, in order.
    int stopped = 0;
    QStringList errors;

    // runLimitMs caps each rewrite request; the data-driven rewrite test passes 1500, so a backend
    // delay of 3000 ms times out and is reported as 1.5s.
    explicit Rig(int runLimitMs = 90000) {
        backend.listen();
        speech.listen();
        auth.setUser(UserProfile{"sub-1", QString("Ada"), QString("ada@example.com")});
        // 16000 * 3 = 48000 samples of the test pattern go into the temporary directory; each
        // transcription built by newTranscription is given this file's path.
        audioPath = testpcm::write(dir, testpcm::pattern(16000 * 3));

        PostProcessModesSetup modesSetup;
        modesSetup.storage = &store;
        modesSetup.httpClient = client.get();
        modesSetup.backendBaseUrl = backend.baseUrl();
        // Both services share client and the backend peer's base URL; the modes service keeps its
        // cache in the rig's store.
        modes = std::make_unique<PostProcessModesService>(modesSetup);

        PostProcessRunnerSetup runnerSetup;
        runnerSetup.httpClient = client.get();
        runnerSetup.backendBaseUrl = backend.baseUrl();
        runnerSetup.timeLimitMs = runLimitMs;
        // The runner gets runLimitMs as its time limit.
        runner = std::make_unique<PostProcessRunner>(runnerSetup);
    }

    // Reports the modifiers as up first, so anything the host holds back while they are held can
    // go through, then calls the base rig's release with kWait.
    ~Rig() override {
        host.setModifiersHeld(false);
        release(kWait);
    }

    // Used by the controller's transcription factory, so every dictation talks to the same speech
    // and backend peers.
    std::unique_ptr<TranscriptionService> newTranscription() {
        return testsupport::peerTranscription(audioPath, backend.baseUrl(), speech.url().toString());
    }

    // The catalogue the backend serves (and, unless told otherwise, the cache holds).
    void setModes(const QJsonArray& list, bool cached = true) {
        backend.setModes(list);
        // When cached is true, the list is also written to the store as compact JSON under the
        // service's own cache key.
        if (cached) {
            store.setValue(PostProcessModesService::cacheKey,
                           QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
        }
    }

    // Wires the rig's services into the controller setup, builds the controller and runs
    // initialize to completion. Returns false if initialize fails or if the modes refresh log line
    // does not appear within kWait.
    bool initialize() {
        setup.connectivity = &connectivity;
        setup.dnsResolver = &dns;
        setup.modes = modes.get();
        setup.postProcessRunner = runner.get();
        setup.transcriptionFactory = [this] { return newTranscription(); };
        DictationService& service = build();
        // The counters are hooked before initialize, so stops and errors from any later dictation
        // are all recorded.
        service.onRecordingStopped = [this] { ++stopped; };
        service.onError = [this](QString message) { errors.append(message); };
        if (!testing::run(service.initialize()).value) return false;
        // The refresh started by initialize registers the hotkeys a second time
        // when it lands after the subscription (it can also win that race): wait
        // for the refresh, then for the host calls to settle.
        const bool refreshed =
            QTest::qWaitFor([this] { return logs.hasPrefix("✅ post-process modes: refreshed"); }, kWait);
        // Polls every 100 ms until a whole interval passes with no new host call; seen starts at
        // -1 so the loop runs at least once.
        qsizetype seen = -1;
        while (seen != host.calls().size()) {
            seen = host.calls().size();
            QTest::qWait(100);
        }
        return refreshed;
    }

    QString log() const { return logs.all(); }

    // "modeId: [modifiers] key" for each registration of the round that starts
    // at `from`, in order: up to the next clear.
    QStringList registrations(int from = 0) const {
        QStringList found;
        const auto calls = host.calls().mid(from);
        for (qsizetype i = 0; i < calls.size(); ++i) {
            const auto& call = calls[i];
            // i > 0 skips the clear that opens the round, so from should point at a
            // clearModeHotkeys call; the next clear ends the round.
            if (i > 0 && call.method == "clearModeHotkeys") break;
            if (call.method != "registerModeHotkey") continue;
            const QVariant key = call.arguments.value("key");
            // A registration with no key argument prints as null, as happens for sum's
            // modifier-only Shift override.
            found.append(QString("%1: [%2] %3")
                             .arg(call.arguments.value("modeId").toString(),
                                  call.arguments.value("modifiers").toStringList().join(", "),
                                  key.isValid() ? key.toString() : QString("null")));
        }
        return found;
    }
};

// Six modes covering the hotkey cases: fr has a full default, de an empty default, sum a key with
// no modifier, es and it Option combinations, and pl no hotkey argument at all.
QJsonArray bindingCatalogue() {
    QJsonArray list;
    list.append(peers::BackendPeer::mode("fr", "French", "FR", "#3366FF", "Ctrl+Shift+K", "fr"));
    list.append(peers::BackendPeer::mode("de", "German", "DE", "#FF3B30", "", "de"));
    list.append(peers::BackendPeer::mode("sum", "Summary", "SUM", "#00AA00", "K"));  // no modifier
    list.append(peers::BackendPeer::mode("es", "Spanish", "ES", "#FFCC00", "Cmd+Option+Space"));
    list.append(peers::BackendPeer::mode("it", "Italian", "IT", "#999999", "Ctrl+Option+I"));
    list.append(peers::BackendPeer::mode("pl", "Polish", "PL", "#123456"));
    return list;
}

}  // namespace

class TestModeDictation : public QObject {
    Q_OBJECT

private slots:
    // Checks which hotkeys reach the host once catalogue defaults and stored overrides combine,
    // and that later override edits and catalogue changes register again.
    void registersEffectiveHotkeys() {
        Rig rig;
        rig.setModes(bindingCatalogue());
        // de gains a hotkey, sum's is replaced by a modifier alone, es's blank
        // override falls back to the default, it's null override disables it.
        rig.store.setValue(overridesKey, R"({"de":"Option+Space","sum":"Shift","es":"   ","it":null})");
        QVERIFY(rig.initialize());

        // Registration opens with a clear; searching from index 1 finds the second clear, which
        // starts the round registered again after the refresh that initialize waits for.
        QCOMPARE(rig.host.methods().first(), QString("clearModeHotkeys"));
        const QStringList first = rig.registrations(rig.host.indexOf("clearModeHotkeys", 1));
        // The order follows the catalogue; it and pl are absent, and the skip log lines give the
        // reason for each.
        QCOMPARE(first, QStringList({"fr: [control, shift] k", "de: [option] space", "sum: [shift] null",
                                     "es: [command, option] space"}));
        // All four stored members count as loaded, including es's blank text and it's null.
        QVERIFY(rig.logs.has("🪄 hotkey overrides loaded: 4"));
        QVERIFY(rig.logs.has("🪄 hotkey: registered \"French\" → Ctrl+Shift+K (control+shift+k)"));
        QVERIFY(rig.logs.has("🪄 hotkey: registered \"Summary\" → Shift (shift)"));
        QVERIFY(rig.logs.has("🪄 hotkey: skipping mode \"Italian\" — unparseable hotkey \"null\""));
        QVERIFY(rig.logs.has(
            "🪄 hotkey: skipping mode \"Polish\" — no hotkey set (default=\"\", override=null)"));

        // A blank override removes the entry: the default comes back.
        int from = rig.host.calls().size();
        testing::run(rig.controller->setModeHotkeyOverride("fr", QString("Ctrl+Option+J")));
        QCOMPARE(rig.registrations(from).first(), QString("fr: [control, option] j"));
        from = rig.host.calls().size();
        // Whitespace-only text counts as blank, so fr's stored override is dropped; the round
        // opens with a clear and hotkeyOverrideFor returns nothing.
        testing::run(rig.controller->setModeHotkeyOverride("fr", QString("  ")));
        QCOMPARE(rig.host.methods().at(from), QString("clearModeHotkeys"));
        QCOMPARE(rig.registrations(from).first(), QString("fr: [control, shift] k"));
        QVERIFY(!rig.controller->hotkeyOverrideFor("fr"));

        // Clearing de's override leaves it without a hotkey.
        from = rig.host.calls().size();
        rig.logs.clear();
        // nullopt removes de's stored entry, as the stored-object check confirms; with its empty
        // catalogue default, de then gets no hotkey.
        testing::run(rig.controller->setModeHotkeyOverride("de", std::nullopt));
        QVERIFY(!rig.registrations(from).join(' ').contains("de:"));
        QVERIFY(rig.logs.has(
            "🪄 hotkey: skipping mode \"German\" — no hotkey set (default=\"\", override=null)"));

        // Overrides are stored trimmed, one member per mode.
        testing::run(rig.controller->setModeHotkeyOverride("pl", QString("  Ctrl+Shift+P ")));
        // In the stored object pl's surrounding spaces are trimmed, sum's untouched entry survives
        // the rewrites, and fr and de, cleared earlier, are gone.
        const QJsonObject stored = QJsonDocument::fromJson(rig.store.value(overridesKey)->toUtf8()).object();
        QCOMPARE(stored.value("pl").toString(), QString("Ctrl+Shift+P"));
        QCOMPARE(stored.value("sum").toString(), QString("Shift"));
        QVERIFY(!stored.contains("fr") && !stored.contains("de"));

        // A catalogue change from the backend registers again.
        from = rig.host.calls().size();
        // A catalogue with fr alone, so the new round must drop every other mode.
        QJsonArray smaller;
        smaller.append(peers::BackendPeer::mode("fr", "French", "FR", "#3366FF", "Ctrl+Shift+K"));
        rig.backend.setModes(smaller);
        testing::run(rig.modes->refresh());
        // QTRY_COMPARE allows for the registration round arriving after refresh returns.
        QTRY_COMPARE(rig.registrations(from), QStringList({"fr: [control, shift] k"}));
    }

    // Rows for hotkeyConflictModeName, with de overridden to Option+Space and it to Ctrl+Option+U.
    // The rows show that texts match regardless of case and surrounding spaces, but not when the
    // same keys appear in another order.
    void conflictCompareCombinationTexts_data() {
        QTest::addColumn<QString>("combination");
        QTest::addColumn<QString>("excluded");
        QTest::addColumn<QString>("conflict");  // empty: none

        QTest::newRow("case and spaces ignored") << " cmd+option+space "
                                                 << ""
                                                 << "Spanish";
        // The same keys in another order: the text differs, so no conflict is reported.
        QTest::newRow("other order is no conflict") << "Option+Cmd+Space"
                                                    << ""
                                                    << "";
        // The excluded mode id is skipped, so es does not conflict with its own combination.
        QTest::newRow("the edited mode itself") << "Cmd+Option+Space"
                                                << "es"
                                                << "";
        // Matches German only through its override, because de's catalogue default is empty.
        QTest::newRow("override counts, default does not") << "option+space"
                                                           << ""
                                                           << "German";
        QTest::newRow("replaced default") << "ctrl+option+i"
                                          << ""
                                          << "";
        // Whitespace-only text never conflicts.
        QTest::newRow("blank") << "   "
                               << ""
                               << "";
    }

    void conflictCompareCombinationTexts() {
        QFETCH(QString, combination);
        QFETCH(QString, excluded);
        QFETCH(QString, conflict);

        Rig rig;
        rig.setModes(bindingCatalogue());
        rig.store.setValue(overridesKey, R"({"de":"Option+Space","it":"Ctrl+Option+U"})");
        QVERIFY(rig.initialize());
        // An empty excluded column maps to nullopt, so no mode is skipped.
        const std::optional<QString> found = rig.controller->hotkeyConflictModeName(
            combination, excluded.isEmpty() ? std::nullopt : std::optional<QString>(excluded));
        // value_or with an empty string lets the empty conflict column stand for no conflict.
        QCOMPARE(found.value_or(QString()), conflict);
    }

    // The stored active mode id is restored during initialize, and setActiveMode stores even ids
    // the catalogue does not know.
    void activeModeIsStoredAndRestored() {
        Rig rig;
        rig.setModes(bindingCatalogue());
        rig.store.setValue(activeModeKey, "de");
        int changes = 0;
        QVERIFY(rig.initialize());
        QVERIFY(rig.logs.has("🪄 post-process: restored active mode de"));
        QCOMPARE(rig.controller->activeMode()->name, QString("German"));

        // The handler is installed after initialize, so the restore is not counted; each of the
        // two setActiveMode calls adds one, giving 2.
        rig.controller->onActiveModeChanged = [&changes] { ++changes; };
        // An unknown id is still stored, but activeMode resolves to nothing because the catalogue
        // lacks it.
        testing::run(rig.controller->setActiveMode(QString("gone")));
        QCOMPARE(rig.store.value(activeModeKey), QString("gone"));
        QVERIFY(!rig.controller->activeMode());  // the catalogue does not know it
        // An empty id removes the store key and clears activeModeId.
        testing::run(rig.controller->setActiveMode(QString("")));
        QVERIFY(rig.logs.has("🪄 post-process: active mode set to (none)"));
        QVERIFY(!rig.store.value(activeModeKey));
        QVERIFY(!rig.controller->activeModeId());
        QCOMPARE(changes, 2);
    }

    void unknownOrEmptyModeIdStartsNothing() {
        Rig rig;
        rig.setModes(bindingCatalogue());
        // With hold mode on, a release is meaningful; releasing an unknown id is still logged but
        // must stop nothing.
        rig.store.setValue("hotkey_hold_mode", "true");
        QVERIFY(rig.initialize());
        // Clearing the host log leaves only the calls caused by the events below.
        rig.host.clear();

        rig.host.send("onModeHotkeyPressed", modeArguments("ghost"));
        rig.host.send("onModeHotkeyPressed", modeArguments(""));
        // A press with no arguments, so modeId is missing altogether.
        rig.host.send("onModeHotkeyPressed");
        rig.host.send("onModeHotkeyReleased", modeArguments("ghost"));
        // Each of the four events is answered; the extra 50 ms gives a late start time to show up
        // before the checks.
        QTRY_COMPARE(rig.host.answered(), 4);
        QTest::qWait(50);
        QVERIFY(rig.logs.has("⚠️ mode hotkey: unknown modeId ghost — ignoring"));
        QVERIFY(rig.logs.has("🪄 mode hotkey released: ghost"));
        QVERIFY(!rig.logs.hasPrefix("▶️ start() called"));
        // No host calls at all: an ignored press must not touch the overlay, the style or the
        // suppression.
        QCOMPARE(rig.host.methods(), QStringList());
        QVERIFY(!rig.controller->isStarting() && !rig.controller->isRecording());
    }

    // One hold-mode dictation started by a mode hotkey, for each way the rewrite can end.
    void modeBoundDictationIsRewritten_data() {
        QTest::addColumn<QString>("reply");  // "output:<text>", "handler:<json>" or "fault"
        QTest::addColumn<BackendFault>("fault");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("returns");
        QTest::addColumn<QString>("error");    // empty: none; ending in "…": a prefix
        QTest::addColumn<QString>("logLine");  // ending in "…": a prefix

        // The sentence every failure row expects at the end of its error, because the fallback
        // typed the raw transcript instead.
        const QString typedInstead = "\nThe original dictation was typed instead.";
        // Bonjour à tous is 14 characters, matching the injected count. returns counts injectEnter
        // calls: 1 when a rewrite or an empty-output fallback is typed, 0 in the failure rows.
        QTest::newRow("rewritten") << "output:Bonjour à tous" << BackendFault() << "Bonjour à tous" << 1 << ""
                                   << "✅ post-process: injected 14 chars (server 7ms, total …";
        // Empty output falls back to the raw transcript, yet reports no error and still presses
        // Enter.
        QTest::newRow("empty output")
            << "handler:{\"output\":\"\",\"latencyMs\":3}" << BackendFault() << "Hello there" << 1 << ""
            << "⚠️ post-process: backend returned empty output — injecting raw "
               "transcript as fallback";
        // A latencyMs sent as text is logged as ?ms instead of failing the run; Salut is 5
        // characters.
        QTest::newRow("latency as text")
            << "handler:{\"output\":\"Salut\",\"latencyMs\":\"12\"}" << BackendFault() << "Salut" << 1 << ""
            << "✅ post-process: injected 5 chars (server ?ms, total …";
        // 1e19 is above the largest 64-bit integer, about 9.2e18, so it too is logged as ?ms.
        QTest::newRow("latency beyond 64 bits")
            << "handler:{\"output\":\"Salut\",\"latencyMs\":1e19}" << BackendFault() << "Salut" << 1 << ""
            << "✅ post-process: injected 5 chars (server ?ms, total …";
        // The failure rows type the raw transcript Hello there, press no Enter, and report exactly
        // one error ending in typedInstead.
        QTest::newRow("status 500")
            << "fault" << BackendFault::status(500, "oops") << "Hello there" << 0
            << "Post-process failed: PostProcessException: Backend returned 500: oops" + typedInstead
            << "❌ post-process run: HTTP 500 oops";
        QTest::newRow("not an object")
            << "fault" << BackendFault::body("[\"Bonjour\"]") << "Hello there" << 0
            << "Post-process failed: PostProcessException: Unexpected response shape" + typedInstead
            << "❌ post-process: failed (PostProcessException: Unexpected response "
               "shape) — injecting raw transcript as fallback";
        // A 3000 ms reply delay outlasts the 1500 ms limit this test gives Rig, so the message
        // reads 1.5s.
        QTest::newRow("time-out")
            << "fault" << BackendFault::delay(3000) << "Hello there" << 0
            << "Post-process failed: PostProcessException: Post-process timed out after "
               "1.5s." +
                   typedInstead
            << "❌ post-process: failed (PostProcessException: Post-process timed out "
               "after 1.5s.) — injecting raw transcript as fallback";
        // The message for a dropped connection varies, so the error and the log line are checked
        // as prefixes, marked by the trailing ellipsis.
        QTest::newRow("connection closed")
            << "fault" << BackendFault::drop() << "Hello there" << 0
            << "Post-process failed: PostProcessException: Post-process failed: …"
            << "❌ post-process: failed (PostProcessException: Post-process failed: …";
    }

    void modeBoundDictationIsRewritten() {
        QFETCH(QString, reply);
        QFETCH(BackendFault, fault);
        QFETCH(QString, typed);
        QFETCH(int, returns);
        QFETCH(QString, error);
        QFETCH(QString, logLine);

        Rig rig(1500);
        rig.setModes(bindingCatalogue());
        // Hold mode makes the release stop the recording; enter mode adds injectEnter after text
        // is typed on the non-failing rows.
        rig.store.setValue("hotkey_hold_mode", "true");
        rig.store.setValue("hotkey_enter_mode", "true");
        // mid(7) and mid(8) strip the output: and handler: prefixes from the column.
        if (reply.startsWith("output:")) rig.backend.setPostProcessOutput("fr", reply.mid(7));
        if (reply.startsWith("handler:")) {
            const QJsonObject answer = QJsonDocument::fromJson(reply.mid(8).toUtf8()).object();
            rig.backend.setPostProcessHandler([answer](const QJsonObject&) { return answer; });
        }
        if (reply == "fault") rig.backend.setFault(runPath, fault);
        // The last word is only confirmed 300 ms after the end of the audio; the rewrite gets it.
        rig.speech.setScript({
            SpeechStep::afterBytes(3200).tokens({{"Hello", true}}),
            SpeechStep::afterBytes(6400).tokens({{" the", false}}),
            SpeechStep::atEnd().tokens({{" there", true}}),
        });
        // The final transcript, Hello there, is 11 characters, matching the sending log line; the
        // unconfirmed " the" is not part of it.
        rig.speech.setEndOfAudioDelay(300);
        QVERIFY(rig.initialize());
        // Drops the host calls made during initialize, so the checks below see only this
        // dictation.
        rig.host.clear();

        // The press announces the mode to the host and starts a dictation.
        rig.host.send("onModeHotkeyPressed", modeArguments("fr"));
        // Two preview updates show the dictation is streaming before the release is sent.
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("updateTranscriptPreview") == 2, kWait);
        QVERIFY(rig.controller->isRecording());
        QVERIFY(rig.logs.has("🪄 mode hotkey pressed: fr"));
        // The first suppression call turns auto-inject on, and the overlay takes fr's colour and
        // label from the catalogue.
        QCOMPARE(rig.host.callsOf("setSuppressAutoInject").first().arguments.value("suppress"),
                 QVariant(true));
        const auto style = rig.host.callsOf("setOverlayStyle").first().arguments;
        QCOMPARE(style.value("colorHex").toString(), QString("#3366FF"));
        QCOMPARE(style.value("label").toString(), QString("FR"));

        // releasedAt splits the host calls into those of the press and those of the stop and
        // rewrite.
        const int releasedAt = rig.host.calls().size();
        rig.host.send("onModeHotkeyReleased", modeArguments("fr"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.stopped == 1, kWait);
        QVERIFY(rig.logs.has("🪄 post-process: sending 11 chars to mode=fr"));

        // The overlay is hidden once the final text has been typed, then style and suppression reset.
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.methods().mid(releasedAt).contains("setOverlayStyle"), kWait);
        const QStringList after = rig.host.methods().mid(releasedAt);
        // Exactly one text is injected in the whole run: the rewrite, or the raw transcript when
        // the rewrite fails.
        QCOMPARE(rig.host.textCalls(), QStringList{"injectText(" + typed + ")"});
        const int typedAt = after.indexOf("injectText");
        const int hiddenAt = after.indexOf("hideBorderOverlay");
        QVERIFY(typedAt >= 0 && typedAt < hiddenAt);
        QCOMPARE(after.count("hideBorderOverlay"), 1);
        QCOMPARE(after.count("injectEnter"), returns);
        if (returns) QVERIFY(after.indexOf("injectEnter") < hiddenAt);
        // After the text is typed the teardown runs hide, then unsuppress, then restyle, with no
        // host call after it.
        QCOMPARE(after.mid(hiddenAt),
                 QStringList({"hideBorderOverlay", "setSuppressAutoInject", "setOverlayStyle"}));
        QCOMPARE(rig.host.callsOf("setSuppressAutoInject").last().arguments.value("suppress"),
                 QVariant(false));
        // The last style call has no label, which clears the FR tag.
        QVERIFY(!rig.host.callsOf("setOverlayStyle").last().arguments.value("label").isValid());

        // One request with the session's identity, the mode and the transcript; a connection that
        // closes before the reply does not make it run twice.
        QCOMPARE(rig.backend.requestCount(runPath), 1);
        // The request carries the user's sub set in Rig, the mode id and the final transcript.
        const QJsonObject sent = rig.backend.lastRequest(runPath)->json();
        QCOMPARE(sent.value("subId").toString(), QString("sub-1"));
        QCOMPARE(sent.value("modeId").toString(), QString("fr"));
        QCOMPARE(sent.value("transcript").toString(), QString("Hello there"));

        if (error.isEmpty()) {
            QCOMPARE(rig.errors, QStringList());
        } else {
            QCOMPARE(rig.errors.size(), 1);
            // A trailing ellipsis in the column marks a prefix; such errors must still end with
            // the typed-instead sentence.
            if (error.endsWith("…")) {
                QVERIFY2(rig.errors.first().startsWith(error.chopped(1)), qPrintable(rig.errors.first()));
                QVERIFY(rig.errors.first().endsWith("\nThe original dictation was typed instead."));
            } else {
                QCOMPARE(rig.errors.first(), error);
            }
        }
        if (logLine.endsWith("…")) {
            QVERIFY2(rig.logs.hasPrefix(logLine.chopped(1)), qPrintable(rig.log()));
        } else {
            QVERIFY2(rig.logs.has(logLine), qPrintable(rig.log()));
        }
        // The controller stays initialized after every outcome and is no longer recording.
        QVERIFY(rig.controller->isInitialized() && !rig.controller->isRecording());
    }

    // A rewrite that comes back while a newer mode-bound dictation records leaves that dictation's
    // overlay, suppression and style alone; the newer one gets its own rewrite.
    void newerDictationKeepsItsOverlayDuringAnEarlierRewrite() {
        Rig rig;
        rig.setModes(bindingCatalogue());
        rig.store.setValue("hotkey_hold_mode", "true");
        // Wraps the transcript in angle brackets, so each injected text shows which dictation it
        // came from.
        rig.backend.setPostProcessHandler([](const QJsonObject& request) {
            return QJsonObject{{"output", "<" + request.value("transcript").toString() + ">"}};
        });
        // Only the first run request is held, until releaseHeld is called.
        rig.backend.setFault(runPath, BackendFault::hold().times(1));
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"First", false}})});
        QVERIFY(rig.initialize());
        rig.host.clear();
        auto lastPreview = [&rig] {
            const auto previews = rig.host.callsOf("updateTranscriptPreview");
            return previews.isEmpty() ? QString() : previews.last().arguments.value("text").toString();
        };

        rig.host.send("onModeHotkeyPressed", modeArguments("fr"));
        QTRY_COMPARE_WITH_TIMEOUT(lastPreview(), QString("First"), kWait);
        rig.host.send("onModeHotkeyReleased", modeArguments("fr"));
        // A heldCount of 1 means the first rewrite is parked at the backend before the second
        // press.
        QTRY_COMPARE_WITH_TIMEOUT(rig.backend.heldCount(runPath), 1, kWait);

        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Second", false}})});
        rig.host.send("onModeHotkeyPressed", modeArguments("fr"));
        QTRY_COMPARE_WITH_TIMEOUT(lastPreview(), QString("Second"), kWait);
        // recordingAt marks the host calls made while the second dictation records.
        const int recordingAt = int(rig.host.calls().size());

        // Lets the first rewrite reply while the second dictation is still recording.
        rig.backend.releaseHeld(runPath);
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textCalls(), QStringList{"injectText(<First>)"}, kWait);
        // The user still holds the second hotkey: the first text is typed once the keys go up.
        QVERIFY(rig.host.modifiersHeld());
        // One keystroke is waiting behind the modifiers that are still held.
        QCOMPARE(rig.host.waitingKeystrokes(), 1);
        QVERIFY(rig.controller->isRecording());
        const QStringList during = rig.host.methods().mid(recordingAt);
        // The earlier rewrite's teardown must not touch the newer dictation's overlay, suppression
        // or style.
        for (const char* method : {"hideBorderOverlay", "setSuppressAutoInject", "setOverlayStyle"})
            QVERIFY2(!during.contains(method), method);

        rig.host.send("onModeHotkeyReleased", modeArguments("fr"));
        // The skipped teardown is logged, then the second rewrite types <Second>.
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.logs.has("🪟 Overlay belongs to a newer dictation — leaving it as it is"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.host.textCalls(),
                                  QStringList({"injectText(<First>)", "injectText(<Second>)"}), kWait);
        // Two requests in all: the one that was held and the second, whose transcript is Second.
        QCOMPARE(rig.backend.requestCount(runPath), 2);
        QCOMPARE(rig.backend.lastRequest(runPath)->json().value("transcript").toString(), QString("Second"));
        // Only the second dictation's teardown runs the full hide, unsuppress and restyle sequence
        // at the end.
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.methods().endsWith("setOverlayStyle"), kWait);
        const QStringList calls = rig.host.methods();
        QCOMPARE(calls.mid(calls.lastIndexOf("hideBorderOverlay")),
                 QStringList({"hideBorderOverlay", "setSuppressAutoInject", "setOverlayStyle"}));
        QVERIFY(rig.errors.isEmpty());
    }

    // A screen's error handler that throws still leaves the overlay restored.
    void throwingErrorHandlerStillRestoresOverlay() {
        Rig rig;
        rig.setModes(bindingCatalogue());
        rig.store.setValue("hotkey_hold_mode", "true");
        // A 503 makes the rewrite fail, so the fallback types the raw transcript and onError is
        // called.
        rig.backend.setFault(runPath, BackendFault::status(503, "busy"));
        rig.speech.setScript({SpeechStep::afterBytes(3200).tokens({{"Hello", true}})});
        QVERIFY(rig.initialize());
        // Installed after initialize, so only the failure below reaches it; its exception text
        // shows up in the log.
        rig.controller->onError = [](QString) { throw std::runtime_error("dialog gone"); };
        rig.host.clear();

        rig.host.send("onModeHotkeyPressed", modeArguments("fr"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.host.count("updateTranscriptPreview") == 1, kWait);
        rig.host.send("onModeHotkeyReleased", modeArguments("fr"));
        QTRY_VERIFY_WITH_TIMEOUT(rig.logs.has("❌ post-process failed: dialog gone"), kWait);
        // The raw Hello is still typed as the fallback, and before the overlay is hidden.
        QCOMPARE(rig.host.textCalls(), QStringList{"injectText(Hello)"});
        const QStringList calls = rig.host.methods();
        QCOMPARE(calls.mid(calls.lastIndexOf("hideBorderOverlay")),
                 QStringList({"hideBorderOverlay", "setSuppressAutoInject", "setOverlayStyle"}));
        QVERIFY(calls.indexOf("injectText") < calls.lastIndexOf("hideBorderOverlay"));
    }
};

// Runs the suite with a Qt application that has no GUI.
QTEST_GUILESS_MAIN(TestModeDictation)
#include "test_mode_dictation.moc"
