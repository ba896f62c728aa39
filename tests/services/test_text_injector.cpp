/*
 * Tests the dictation text-injection facade from the app side of an in-process bridge channel. A
 * scripted host sits at the other end, records every call and answers with a success value, an
 * error or not-implemented as configured. init resets the facade's static state, routes console
 * output into a list, builds a fresh host pair, attaches the app end and initializes the facade,
 * and cleanup undoes this, so each test function and data row starts clean. The tests cover
 * outgoing method names and argument maps, waveform throttling through an injectable clock, how
 * host failures are printed and turned into values, routing of incoming host events to callbacks,
 * and the slot holder's lifetime rules.
 */
#include <QTest>

#include "app/services/dictation/host_event_slots.h"
#include "app/services/dictation/text_injector.h"
#include "app/utils/console_print.h"
#include "bridge/in_process_messenger.h"
#include "bridge/method_channel.h"
#include "tests/support/coro_wait.h"

namespace {

// One call as the host received it; arguments is an invalid QVariant when the app sent none, which
// the comparison in the first test relies on.
struct RecordedCall {
    QString method;
    QVariant arguments;
};

// The host end of the channel, answering from a script.
class ScriptedHost {
public:
    // Creates both messenger ends and binds the channel to the host end under the facade's channel
    // name, so calls the app sends arrive here. Answers are chosen in a fixed order: an entry in
    // errors wins over unknown, which wins over results.
    ScriptedHost() {
        std::tie(appEnd, hostEnd) = bridge::InProcessMessenger::createPair();
        channel = std::make_unique<bridge::MethodChannel>(TextInjector::channelName, hostEnd.get());
        channel->setMethodCallHandler(
            [this](const bridge::codec::MethodCall& call, const bridge::MethodResult& r) {
                // Recorded before answering, so calls answered with an error or not-implemented
                // still appear in calls.
                calls.append({call.method, call.arguments});
                if (errors.contains(call.method)) {
                    r.error(QStringLiteral("INVALID_ARGS"), errors.value(call.method));
                } else if (unknown.contains(call.method)) {
                    r.notImplemented();
                } else {
                    // With no scripted result a method answers true; inserting an invalid QVariant
                    // into results makes it answer null instead, as the permission test's null row
                    // does.
                    r.success(results.value(call.method, true));
                }
            });
    }

    // Sends a call from the host to the app and waits for it through testing::run. An answered
    // call returns its value, which may be invalid; an outcome without a value becomes a "<failed:
    // text>" string, so a failure shows up in a comparison instead of an empty optional being
    // read.
    QVariant callToApp(const QString& method, const QVariant& arguments) {
        auto outcome = testing::run(channel->invokeMethod(method, arguments));
        return outcome.value.value_or(QVariant(QStringLiteral("<failed: %1>").arg(outcome.failureText)));
    }

    // channel is declared after both ends and is therefore destroyed before them; appEnd is the
    // one handed to the facade.
    std::unique_ptr<bridge::InProcessMessenger> appEnd;
    std::unique_ptr<bridge::InProcessMessenger> hostEnd;
    std::unique_ptr<bridge::MethodChannel> channel;
    // Every call in arrival order, including failed ones.
    QList<RecordedCall> calls;
    // Method name to error message, sent with code INVALID_ARGS.
    QHash<QString, QString> errors;
    // Methods answered as not implemented.
    QStringList unknown;
    // Method name to success value.
    QHash<QString, QVariant> results;
};

}  // namespace

class TestTextInjector : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedHost> host;
    // Lines the app prints, captured through the sink installed in init.
    QStringList console;

private slots:
    // The sink is installed before init so the facade's startup line is captured, and the
    // messenger is attached before init, the same order initTwiceInstallsOnceAndPrintsOnce uses.
    void init() {
        TextInjector::resetForTesting();
        console.clear();
        setConsoleSinkForTesting([this](const QString& line) { console.append(line); });
        host = std::make_unique<ScriptedHost>();
        TextInjector::attachMessenger(host->appEnd.get());
        TextInjector::init();
    }

    // The facade is reset before the host and its messenger ends are destroyed, and the sink is
    // removed because its lambda captures this.
    void cleanup() {
        TextInjector::resetForTesting();
        setConsoleSinkForTesting(nullptr);
        host.reset();
    }

    // One call of each outgoing method, checked in order by name and exact argument map. Methods
    // with nothing to send carry no arguments at all, while std::nullopt parameters become keys
    // with a null value rather than missing keys.
    void outgoingCallsCarryExactlyTheirArguments() {
        using namespace testing;
        run(TextInjector::injectText(QStringLiteral("Hallo 👍")));
        run(TextInjector::injectIncremental(QStringLiteral("a"), QStringLiteral("ab")));
        run(TextInjector::injectEnter());
        run(TextInjector::updateTranscriptPreview(QStringLiteral("p")));
        run(TextInjector::setHotkey({QStringLiteral("control"), QStringLiteral("option")}, std::nullopt));
        run(TextInjector::setHotkey({QStringLiteral("command")}, QStringLiteral("k")));
        run(TextInjector::setHotkeyMode(true));
        run(TextInjector::enableHotkeyMonitor());
        run(TextInjector::disableHotkeyMonitor());
        run(TextInjector::registerModeHotkey(QStringLiteral("m1"), {QStringLiteral("shift")}, std::nullopt));
        run(TextInjector::clearModeHotkeys());
        run(TextInjector::setSuppressAutoInject(false));
        run(TextInjector::setOverlayStyle(QStringLiteral("#FF3B30"), QStringLiteral("Translate")));
        run(TextInjector::setOverlayStyle(std::nullopt, std::nullopt));
        run(TextInjector::showBorderOverlay(true));
        run(TextInjector::hideBorderOverlay());
        run(TextInjector::setIndicatorConnected());
        run(TextInjector::updateWaveform(0.5));
        run(TextInjector::setRemainingTime(QStringLiteral("5 min left")));
        run(TextInjector::setRemainingTime(std::nullopt));
        run(TextInjector::showNoTimeOverlay());
        run(TextInjector::setMenuBarRecording(true));
        run(TextInjector::enableMenuBarMode());
        run(TextInjector::disableMenuBarMode());
        run(TextInjector::enableLaunchAtStartup());
        run(TextInjector::disableLaunchAtStartup());
        run(TextInjector::setOverlayFontSize(17.5));
        run(TextInjector::openAccessibilityPreferences());
        run(TextInjector::checkForUpdates());

        // Invalid QVariant, used both as the whole argument for calls that send none and as a map
        // value meaning null.
        const QVariant null;
        const QList<RecordedCall> expected = {
            {"injectText", QVariantMap{{"text", "Hallo 👍"}}},
            {"injectIncremental", QVariantMap{{"oldText", "a"}, {"newText", "ab"}}},
            {"injectEnter", null},
            {"updateTranscriptPreview", QVariantMap{{"text", "p"}}},
            {"setHotkey", QVariantMap{{"modifiers", QVariantList{"control", "option"}}, {"key", null}}},
            {"setHotkey", QVariantMap{{"modifiers", QVariantList{"command"}}, {"key", "k"}}},
            {"setHotkeyMode", QVariantMap{{"holdMode", true}}},
            {"enableHotkeyMonitor", null},
            {"disableHotkeyMonitor", null},
            {"registerModeHotkey",
             QVariantMap{{"modeId", "m1"}, {"modifiers", QVariantList{"shift"}}, {"key", null}}},
            {"clearModeHotkeys", null},
            {"setSuppressAutoInject", QVariantMap{{"suppress", false}}},
            {"setOverlayStyle", QVariantMap{{"colorHex", "#FF3B30"}, {"label", "Translate"}}},
            {"setOverlayStyle", QVariantMap{{"colorHex", null}, {"label", null}}},
            {"showBorderOverlay", QVariantMap{{"isConnecting", true}}},
            {"hideBorderOverlay", null},
            {"setIndicatorConnected", null},
            {"updateWaveform", QVariantMap{{"amplitude", 0.5}}},
            {"setRemainingTime", QVariantMap{{"text", "5 min left"}}},
            {"setRemainingTime", QVariantMap{{"text", null}}},
            {"showNoTimeOverlay", null},
            {"setMenuBarRecording", QVariantMap{{"isRecording", true}}},
            {"enableMenuBarMode", null},
            {"disableMenuBarMode", null},
            {"enableLaunchAtStartup", null},
            {"disableLaunchAtStartup", null},
            {"setOverlayFontSize", QVariantMap{{"size", 17.5}}},
            {"openAccessibilityPreferences", null},
            {"checkForUpdates", null},
        };
        // Counts are compared first so the indexed loop never reads past the end of host->calls.
        QCOMPARE(host->calls.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(host->calls[i].method, expected[i].method);
            const QVariant& got = host->calls[i].arguments;
            const QVariant& want = expected[i].arguments;
            // No arguments expected: the received arguments must be invalid too; an empty map
            // would fail.
            if (!want.isValid()) {
                QVERIFY2(!got.isValid(), qPrintable(expected[i].method));
                continue;
            }
            const QVariantMap gotMap = got.toMap();
            const QVariantMap wantMap = want.toMap();
            // Key lists must match exactly, so a missing key fails even where its expected value
            // is null.
            QCOMPARE(gotMap.keys(), wantMap.keys());
            for (auto it = wantMap.cbegin(); it != wantMap.cend(); ++it) {
                const QVariant value = gotMap.value(it.key());
                // Validity is compared on its own so a null where a value is expected, or the
                // reverse, fails with method.key in the message; values are compared only when
                // both are present.
                QVERIFY2(it.value().isValid() == value.isValid(),
                         qPrintable(expected[i].method + "." + it.key()));
                if (it.value().isValid()) QCOMPARE(value, it.value());
            }
        }
        // Booleans and doubles keep their types across the channel.
        QCOMPARE(host->calls[6].arguments.toMap().value("holdMode").typeId(), int(QMetaType::Bool));
        QCOMPARE(host->calls[26].arguments.toMap().value("size").typeId(), int(QMetaType::Double));
        // Every call succeeded on the default script, so no printed line may contain "error".
        QVERIFY(console.filter("error").isEmpty());
    }

    // The clock lambda reads the local now by reference, so each step sets the time exactly. A
    // waveform is sent only when at least 33 ms have passed since the last sent one: 0 sent; 20 is
    // 20 ms after 0, dropped; 33 sent; 65 is 32 ms after 33, dropped; 66 is 33 ms after 33, sent.
    // Dropped calls do not move the reference, otherwise the 33 ms step, 13 ms after 20, would be
    // dropped.
    void waveformIsThrottledTo33Milliseconds() {
        QDateTime now = QDateTime::currentDateTime();
        TextInjector::clock = [&] { return now; };
        const QList<QPair<int, bool>> steps = {{0, true}, {20, false}, {33, true}, {65, false}, {66, true}};
        QDateTime start = now;
        int expectedSent = 0;
        for (const auto& [offset, sent] : steps) {
            now = start.addMSecs(offset);
            // Amplitude is offset / 100, so the last sent value names the step that got through:
            // 0.66 from the 66 ms step.
            testing::run(TextInjector::updateWaveform(offset / 100.0));
            if (sent) ++expectedSent;
            QCOMPARE(host->calls.size(), expectedSent);
        }
        QCOMPARE(host->calls.last().arguments.toMap().value("amplitude").toDouble(), 0.66);
    }

    // Host failures do not propagate: each call still yields a value. The error on injectText and
    // the not-implemented answer on checkForUpdates are printed with their exception text, while
    // the error on updateWaveform prints no ❌ line.
    void failuresArePrintedAndSwallowed() {
        host->errors.insert("injectText", "Missing text");
        host->unknown.append("checkForUpdates");
        host->errors.insert("updateWaveform", "boom");

        QVERIFY(testing::run(TextInjector::injectText("x")).value.has_value());
        QVERIFY(testing::run(TextInjector::checkForUpdates()).value.has_value());
        QVERIFY(testing::run(TextInjector::updateWaveform(0.3)).value.has_value());

        QCOMPARE(
            console.filter("❌"),
            (QStringList{"❌ TextInjector.injectText error: PlatformException(INVALID_ARGS, Missing text)",
                         "❌ TextInjector.checkForUpdates error: MissingPluginException(No implementation "
                         "found for method checkForUpdates on channel com.orvanta.quillon/text_injector)"}));
    }

    // script selects how the host answers both permission methods; nochannel detaches the
    // messenger instead.
    void permissionQueries_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("expected");
        QTest::newRow("granted") << "true" << true;
        QTest::newRow("denied") << "false" << false;
        // A null answer must read as false without an error line.
        QTest::newRow("null result") << "null" << false;
        QTest::newRow("host error") << "error" << false;
        QTest::newRow("not implemented") << "unknown" << false;
        QTest::newRow("no channel") << "nochannel" << false;
    }

    // Both queries are scripted alike and must give the same boolean. Every failure reads as false
    // and prints exactly one ❌ line per method; a false or null answer prints none.
    void permissionQueries() {
        QFETCH(QString, script);
        QFETCH(bool, expected);
        for (const QString& method :
             {QStringLiteral("hasPermissions"), QStringLiteral("requestPermissions")}) {
            if (script == "true" || script == "false") host->results.insert(method, script == "true");
            if (script == "null") host->results.insert(method, QVariant());
            if (script == "error") host->errors.insert(method, "nope");
            if (script == "unknown") host->unknown.append(method);
        }
        // Detached after init, the calls have no messenger to go through, which must also read as
        // false with one error line each.
        if (script == "nochannel") TextInjector::attachMessenger(nullptr);

        const auto has = testing::run(TextInjector::hasPermissions());
        const auto request = testing::run(TextInjector::requestPermissions());
        // A value is required even on failure; it is checked here before being dereferenced below.
        QVERIFY(has.value.has_value() && request.value.has_value());
        QCOMPARE(*has.value, expected);
        QCOMPARE(*request.value, expected);
        const bool failed = script == "error" || script == "unknown" || script == "nochannel";
        QCOMPARE(console.filter("❌ TextInjector.hasPermissions error:").size(), failed ? 1 : 0);
        QCOMPARE(console.filter("❌ TextInjector.requestPermissions error:").size(), failed ? 1 : 0);
    }

    // expectedSlot names the one callback that must run, or is empty for none; expectedArgument is
    // what a callback with a parameter received; expectedLines is the entire console output for
    // the call; an invalid expectedReply means the reply must be invalid too.
    void incomingEventsReachTheirSlot_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("arguments");
        QTest::addColumn<QString>("expectedSlot");  // "" = nothing called
        QTest::addColumn<QString>("expectedArgument");
        QTest::addColumn<QStringList>("expectedLines");
        QTest::addColumn<QVariant>("expectedReply");

        const QString received = QStringLiteral("🎹 Received method call: %1");
        QTest::newRow("pressed") << "onHotkeyPressed" << QVariant() << "pressed"
                                 << ""
                                 << QStringList{received.arg("onHotkeyPressed"),
                                                "🎹 Invoking hotkey pressed callback..."}
                                 << QVariant(true);
        // Unexpected keys in the map are ignored by events that take no arguments.
        QTest::newRow("released with extra keys")
            << "onHotkeyReleased" << QVariant(QVariantMap{{"text", "ignored"}}) << "released"
            << "" << QStringList{received.arg("onHotkeyReleased"), "🎹 Invoking hotkey released callback..."}
            << QVariant(true);
        QTest::newRow("menu bar") << "onMenuBarClicked" << QVariant() << "menu"
                                  << ""
                                  << QStringList{received.arg("onMenuBarClicked"), "🖱️ Menu bar clicked"}
                                  << QVariant(true);
        QTest::newRow("update with version")
            << "onUpdateAvailable" << QVariant(QVariantMap{{"version", 2}}) << "update"
            << "2" << QStringList{received.arg("onUpdateAvailable"), "⬇️ Update available: 2"}
            << QVariant(true);
        QTest::newRow("update without map")
            << "onUpdateAvailable" << QVariant() << "update"
            << "<none>" << QStringList{received.arg("onUpdateAvailable"), "⬇️ Update available: null"}
            << QVariant(true);
        QTest::newRow("no update") << "onNoUpdateAvailable" << QVariant() << "noupdate"
                                   << ""
                                   << QStringList{received.arg("onNoUpdateAvailable"),
                                                  "✅ No update available"}
                                   << QVariant(true);
        QTest::newRow("mode pressed")
            << "onModeHotkeyPressed" << QVariant(QVariantMap{{"modeId", "tr"}}) << "modePressed"
            << "tr" << QStringList{received.arg("onModeHotkeyPressed"), "🪄 Mode hotkey PRESSED: tr"}
            << QVariant(true);
        // An empty or missing modeId runs no callback and logs only the received line, yet the
        // host still gets true.
        QTest::newRow("mode pressed, empty id")
            << "onModeHotkeyPressed" << QVariant(QVariantMap{{"modeId", ""}}) << ""
            << "" << QStringList{received.arg("onModeHotkeyPressed")} << QVariant(true);
        QTest::newRow("mode released, missing id")
            << "onModeHotkeyReleased" << QVariant(QVariantMap{}) << ""
            << "" << QStringList{received.arg("onModeHotkeyReleased")} << QVariant(true);
        QTest::newRow("mode released")
            << "onModeHotkeyReleased" << QVariant(QVariantMap{{"modeId", "tr"}}) << "modeReleased"
            << "tr" << QStringList{received.arg("onModeHotkeyReleased"), "🪄 Mode hotkey RELEASED: tr"}
            << QVariant(true);
        QTest::newRow("wake") << "onSystemDidWake" << QVariant() << "wake"
                              << ""
                              << QStringList{received.arg("onSystemDidWake"), "☀️ System wake detected"}
                              << QVariant(true);
        // Unknown names, including names that differ only in case, run no callback and get no
        // valid reply.
        QTest::newRow("unknown method") << "onSomethingElse" << QVariant() << ""
                                        << "" << QStringList{received.arg("onSomethingElse")} << QVariant();
        QTest::newRow("differently cased")
            << "onhotkeypressed" << QVariant() << ""
            << "" << QStringList{received.arg("onhotkeypressed")} << QVariant();
    }

    // Every callback is registered, each appending its own name, so calledSlots shows both which
    // callback ran and that no other did. The pressed callback goes through setHotkeyCallback, the
    // rest are assigned to the facade's fields directly.
    void incomingEventsReachTheirSlot() {
        QFETCH(QString, method);
        QFETCH(QVariant, arguments);
        QFETCH(QString, expectedSlot);
        QFETCH(QString, expectedArgument);
        QFETCH(QStringList, expectedLines);
        QFETCH(QVariant, expectedReply);

        QStringList calledSlots;
        QString argument;
        TextInjector::setHotkeyCallback([&] { calledSlots << "pressed"; });
        TextInjector::_hotkeyReleasedCallback = [&] { calledSlots << "released"; };
        TextInjector::_menuBarClickedCallback = [&] { calledSlots << "menu"; };
        TextInjector::_updateAvailableCallback = [&](std::optional<QString> v) {
            calledSlots << "update";
            argument = v.value_or("<none>");
        };
        TextInjector::_noUpdateAvailableCallback = [&] { calledSlots << "noupdate"; };
        TextInjector::_modeHotkeyPressedCallback = [&](QString id) {
            calledSlots << "modePressed";
            argument = id;
        };
        TextInjector::_modeHotkeyReleasedCallback = [&](QString id) {
            calledSlots << "modeReleased";
            argument = id;
        };
        TextInjector::_systemWakeCallback = [&] { calledSlots << "wake"; };
        // Cleared after setHotkeyCallback, whose own log line would otherwise be part of the
        // compared output.
        console.clear();

        const QVariant reply = host->callToApp(method, arguments);
        QCOMPARE(calledSlots, expectedSlot.isEmpty() ? QStringList() : QStringList{expectedSlot});
        QCOMPARE(argument, expectedArgument);
        QCOMPARE(console, expectedLines);
        QCOMPARE(reply.isValid(), expectedReply.isValid());
        // Compared by value only when valid; an invalid expected reply was already covered by the
        // validity check.
        if (expectedReply.isValid()) QCOMPARE(reply, expectedReply);
    }

    // Right after init no callback is set, and each event still answers true.
    void unsetSlotsAreAcknowledged() {
        // No callbacks registered at all: every event still answers true.
        for (const char* method :
             {"onHotkeyPressed", "onHotkeyReleased", "onMenuBarClicked", "onSystemDidWake"})
            QCOMPARE(host->callToApp(method, {}), QVariant(true));
    }

    // HostEventSlots sets the facade's callbacks through its setters and clears the ones it set
    // when destroyed; afterwards every event, including mode events with a valid modeId, still
    // answers true but runs nothing.
    void slotHolderEmptiesWhatItFilledWhenItGoes() {
        QStringList calledSlots;
        {
            HostEventSlots holder;
            holder.setHotkeyPressed([&] { calledSlots << "pressed"; });
            holder.setHotkeyReleased([&] { calledSlots << "released"; });
            holder.setMenuBarClicked([&] { calledSlots << "menu"; });
            holder.setSystemWake([&] { calledSlots << "wake"; });
            holder.setModeHotkeyPressed([&](QString) { calledSlots << "modePressed"; });
            holder.setModeHotkeyReleased([&](QString) { calledSlots << "modeReleased"; });
            host->callToApp("onHotkeyPressed", {});
            QCOMPARE(calledSlots, QStringList{"pressed"});
        }
        // A gone holder's callbacks would touch a destroyed object: none may run.
        const QVariantMap mode{{"modeId", "m1"}};
        const QList<std::pair<QString, QVariant>> events{
            {"onHotkeyPressed", {}}, {"onHotkeyReleased", {}},      {"onMenuBarClicked", {}},
            {"onSystemDidWake", {}}, {"onModeHotkeyPressed", mode}, {"onModeHotkeyReleased", mode}};
        for (const auto& [method, arguments] : events)
            QCOMPARE(host->callToApp(method, arguments), QVariant(true));
        QCOMPARE(calledSlots, QStringList{"pressed"});

        // A holder that filled nothing leaves the slots of whoever owns them.
        int presses = 0;
        // Set outside any holder, so the empty bystander below must leave it in place.
        TextInjector::setHotkeyCallback([&] { ++presses; });
        { HostEventSlots bystander; }
        host->callToApp("onHotkeyPressed", {});
        QCOMPARE(presses, 1);
    }

    // Starts from a reset facade so init runs fresh; the second init must neither print again nor
    // install a second handler, which the single press count shows.
    void initTwiceInstallsOnceAndPrintsOnce() {
        TextInjector::resetForTesting();
        console.clear();
        TextInjector::attachMessenger(host->appEnd.get());
        TextInjector::init();
        TextInjector::init();
        QCOMPARE(console.filter("✅ TextInjector initialized").size(), 1);
        int presses = 0;
        TextInjector::setHotkeyCallback([&] { ++presses; });
        host->callToApp("onHotkeyPressed", {});
        QCOMPARE(presses, 1);
        // setHotkeyCallback logs whether the callback is non-null: true for the lambda, false for
        // nullptr.
        QCOMPARE(console.filter("🎹 Setting hotkey callback: true").size(), 1);
        TextInjector::setHotkeyCallback(nullptr);
        QCOMPARE(console.last(), QStringLiteral("🎹 Setting hotkey callback: false"));
    }

    // showTransientErrorOverlay completes the whole sequence before run returns: red style with
    // the message as label, a non-connecting border overlay, a hide after transientErrorOverlayMs,
    // then the style reset. The wait is lowered to 30 ms to keep the test short.
    void transientErrorOverlaySequence() {
        TextInjector::transientErrorOverlayMs = 30;
        testing::run(TextInjector::showTransientErrorOverlay(QStringLiteral("No internet connection")));
        QStringList methods;
        for (const auto& call : host->calls) methods << call.method;
        QCOMPARE(methods, (QStringList{"setOverlayStyle", "showBorderOverlay", "hideBorderOverlay",
                                       "setOverlayStyle"}));
        QCOMPARE(host->calls[0].arguments.toMap().value("colorHex").toString(), QStringLiteral("#FF3B30"));
        QCOMPARE(host->calls[0].arguments.toMap().value("label").toString(),
                 QStringLiteral("No internet connection"));
        QCOMPARE(host->calls[1].arguments.toMap().value("isConnecting"), QVariant(false));
        // The closing setOverlayStyle sends a null colorHex, clearing the red style.
        QVERIFY(!host->calls[3].arguments.toMap().value("colorHex").isValid());
    }
};

// No QApplication widgets are needed; the facade and channel run on a GUI-less event loop.
QTEST_GUILESS_MAIN(TestTextInjector)
#include "test_text_injector.moc"
