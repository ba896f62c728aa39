// Preferences of the dictation controller: loading from the secure store,
// setters with their stored forms and host side effects, guarded writes.

#include <QTest>

#include "app/platform/file_audio_recorder.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/connectivity_service.h"
#include "app/services/network/dns_resolver.h"
#include "tests/support/controller_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/message_capture.h"
#include "tests/support/scripted_host.h"

using testsupport::ScriptedHost;

namespace {

// One controller over an in-memory store and a scripted host; nothing here starts a dictation.
struct Rig : testsupport::ControllerRig {
    // Captures the controller's messages; the tests match exact lines, including emoji and
    // spacing.
    MessageCapture logs;
    // Records every method the controller sends to the host and lets the test send events such as
    // onHotkeyPressed.
    ScriptedHost host;
    ConnectivityService connectivity;
    DnsResolver dns;

    // setup is the configuration inherited from ControllerRig. It must point at these members
    // before build() or reload() construct a controller.
    Rig() {
        setup.connectivity = &connectivity;
        setup.dnsResolver = &dns;
    }
    // release() runs in the destructor body, before the members are destroyed, so the logs, host
    // and services are still alive while the base tears down.
    ~Rig() override { release(); }

    // True only when the initialize task finished with a value rather than a failure.
    bool initialize() { return testing::run(build().initialize()).value.has_value(); }

    // A second controller reading the same store, as at the next app start.
    std::unique_ptr<DictationService> reload() {
        // Built from the same setup, so it shares the store, host and services with the first
        // controller; initialize reads the store again.
        auto fresh = std::make_unique<DictationService>(setup);
        testing::run(fresh->initialize());
        return fresh;
    }
};

// Maps a column name to its getter, so data rows can name a field as text. Optional values become
// an invalid QVariant when unset, and microphones become "id|description" strings, so {usb, "USB,
// left"} compares as "usb|USB, left".
QVariant fieldOf(const DictationService& service, const QString& field) {
    if (field == "hideFillers") return service.hideFillers();
    if (field == "restoreClipboard") return service.restoreClipboard();
    if (field == "holdMode") return service.holdMode();
    if (field == "enterMode") return service.enterMode();
    if (field == "menuBarMode") return service.menuBarMode();
    if (field == "launchAtStartup") return service.launchAtStartup();
    if (field == "overlayFontSize") return service.overlayFontSize();
    if (field == "hotkeyModifiers") return service.hotkeyModifiers();
    if (field == "hotkeyKey") return service.hotkeyKey() ? QVariant(*service.hotkeyKey()) : QVariant();
    if (field == "languageHints") return service.languageHints();
    if (field == "contextTerms") return service.contextTerms();
    if (field == "microphones") {
        QStringList entries;
        for (const MicrophoneChoice& choice : service.microphones())
            entries << choice.id + "|" + choice.description;
        return entries;
    }
    if (field == "updatedAt") {
        return service.desktopPreferencesUpdatedAt() ? QVariant(*service.desktopPreferencesUpdatedAt())
                                                     : QVariant();
    }
    // A misspelled field name stops the test at once instead of comparing against a null value.
    qFatal("unknown field %s", qPrintable(field));
}

// Maps a row's setter name to one call with fixed arguments; a name that matches nothing runs no
// setter. The settersStoreAndReachTheHost rows expect exactly these arguments.
QCoro::Task<> runSetter(DictationService& service, QString setter) {
    if (setter == "setHotkey without key")
        co_await service.setHotkey(std::nullopt, QStringList() << "command"
                                                               << "shift");
    if (setter == "setHotkey with key")
        co_await service.setHotkey(QStringLiteral("space"), QStringList() << "option");
    if (setter == "setHoldMode") co_await service.setHoldMode(true);
    if (setter == "setEnterMode") co_await service.setEnterMode(true);
    if (setter == "setHideFillers") co_await service.setHideFillers(false);
    if (setter == "setRestoreClipboard") co_await service.setRestoreClipboard(true);
    if (setter == "setOverlayFontSize") co_await service.setOverlayFontSize(18);
    if (setter == "setLaunchAtStartup on") co_await service.setLaunchAtStartup(true);
    if (setter == "setLaunchAtStartup off") co_await service.setLaunchAtStartup(false);
    if (setter == "setMenuBarMode on") co_await service.setMenuBarMode(true);
    if (setter == "setMenuBarMode off") co_await service.setMenuBarMode(false);
    if (setter == "setLanguageHints")
        co_await service.setLanguageHints(QStringList() << "de"
                                                        << "fr");
    if (setter == "setContextTerms")
        co_await service.setContextTerms(QStringList() << "Acme, Inc."
                                                       << "Zed");
    if (setter == "setMicrophones") {
        // Built before the co_await: GCC 12 cannot keep a braced list in a coroutine frame.
        QList<MicrophoneChoice> choices;
        choices << MicrophoneChoice{QStringLiteral("usb-mic.analog"), QStringLiteral("USB Mic, left")}
                << MicrophoneChoice{QStringLiteral("headset.monitor"), QString()};
        co_await service.setMicrophones(choices);
    }
}

}  // namespace

class TestDictationPreferences : public QObject {
    Q_OBJECT
private slots:
    // With nothing stored, initialize must produce the defaults, log them and configure the host
    // in a fixed order.
    void emptyStoreGivesDefaultsAndConfiguresHost() {
        Rig rig;
        QVERIFY(rig.initialize());
        DictationService& service = *rig.controller;

        QCOMPARE(service.hotkeyModifiers(), QStringList({"control", "option"}));
        QCOMPARE(service.hotkeyKey(), std::nullopt);
        QCOMPARE(service.holdMode(), false);
        QCOMPARE(service.enterMode(), false);
        QCOMPARE(service.hideFillers(), true);
        QCOMPARE(service.overlayFontSize(), 15.0);
        QCOMPARE(service.menuBarMode(), false);
        QCOMPARE(service.launchAtStartup(), false);
        QVERIFY(service.languageHints().isEmpty());
        QVERIFY(service.contextTerms().isEmpty());
        QVERIFY(service.isInitialized());

        QVERIFY(rig.logs.has("🔑 Loaded hotkey: modifiers=[control, option], key=null"));
        QVERIFY(rig.logs.has("↵  Auto-enter mode: false"));
        QVERIFY(rig.logs.has("🔤 Overlay font size: 15.0"));
        QVERIFY(rig.logs.has("✅ DictationService initialized"));

        // The host learns the hotkey, then its mode and the font size; nothing optional is switched on.
        QCOMPARE(rig.host.methods(),
                 QStringList({"clearModeHotkeys", "setHotkey", "enableHotkeyMonitor", "setHotkeyMode",
                              "setClipboardRestore", "setOverlayFontSize"}));
        // Clipboard restore is always sent, here with enabled false, unlike the menu bar and login
        // item calls, which are absent.
        QCOMPARE(rig.host.callsOf("setClipboardRestore").first().arguments.value("enabled"), QVariant(false));
        const auto hotkey = rig.host.callsOf("setHotkey").first().arguments;
        QCOMPARE(hotkey.value("modifiers").toStringList(), QStringList({"control", "option"}));
        // A hotkey with no key reaches the host as an invalid QVariant, not as an empty string.
        QVERIFY(!hotkey.value("key").isValid());
        QCOMPARE(rig.host.callsOf("setHotkeyMode").first().arguments.value("holdMode"), QVariant(false));
        QCOMPARE(rig.host.callsOf("setOverlayFontSize").first().arguments.value("size").toDouble(), 15.0);

        // A second initialize changes nothing.
        rig.host.clear();
        QVERIFY(testing::run(service.initialize()).value.has_value());
        QVERIFY(rig.logs.has("⚠️ Already initialized, skipping"));
        // Still one: the second initialize did not create another transcription service.
        QCOMPARE(rig.logs.count("✅ TranscriptionService created"), 1);
        // The host was cleared before the second initialize, so any call at all would show that it
        // reconfigured.
        QVERIFY(rig.host.calls().isEmpty());
    }

    // Each row stores one raw value before initialize and checks how it is parsed. hostMethod
    // names the host call that value must trigger exactly once; it is empty when there is none.
    void storedFormsAreRead_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<QString>("hostMethod");  // sent during initialize because of this value

        QTest::newRow("fillers off") << "hide_fillers"
                                     << "false"
                                     << "hideFillers" << QVariant(false) << "";
        // Only the exact lowercase "true" counts: "yes" and "True" both read as false.
        QTest::newRow("fillers yes is not true") << "hide_fillers"
                                                 << "yes"
                                                 << "hideFillers" << QVariant(false) << "";
        QTest::newRow("hold mode") << "hotkey_hold_mode"
                                   << "true"
                                   << "holdMode" << QVariant(true) << "";
        QTest::newRow("restore clipboard") << "restore_clipboard_after_paste"
                                           << "true"
                                           << "restoreClipboard" << QVariant(true) << "setClipboardRestore";
        QTest::newRow("hold mode True is not true") << "hotkey_hold_mode"
                                                    << "True"
                                                    << "holdMode" << QVariant(false) << "";
        QTest::newRow("enter mode") << "hotkey_enter_mode"
                                    << "true"
                                    << "enterMode" << QVariant(true) << "";
        QTest::newRow("menu bar") << "menu_bar_mode"
                                  << "true"
                                  << "menuBarMode" << QVariant(true) << "enableMenuBarMode";
        QTest::newRow("login item") << "launch_at_startup"
                                    << "true"
                                    << "launchAtStartup" << QVariant(true) << "enableLaunchAtStartup";
        QTest::newRow("font size") << "overlay_font_size"
                                   << "17.5"
                                   << "overlayFontSize" << QVariant(17.5) << "";
        // A font size that does not parse falls back to the default 15.0.
        QTest::newRow("font size not a number") << "overlay_font_size"
                                                << "abc"
                                                << "overlayFontSize" << QVariant(15.0) << "";
        QTest::newRow("modifiers") << "hotkey_modifiers"
                                   << "command,shift"
                                   << "hotkeyModifiers" << QVariant(QStringList({"command", "shift"})) << "";
        // An empty stored list keeps the default modifiers, while empty context terms give an
        // empty list, so the two lists are read differently.
        QTest::newRow("empty modifiers keep the default")
            << "hotkey_modifiers"
            << ""
            << "hotkeyModifiers" << QVariant(QStringList({"control", "option"})) << "";
        QTest::newRow("key") << "hotkey_key"
                             << "k"
                             << "hotkeyKey" << QVariant(QString("k")) << "";
        QTest::newRow("hints") << "language_hints"
                               << "de,en"
                               << "languageHints" << QVariant(QStringList({"de", "en"})) << "";
        // Splitting on commas keeps the empty entry between two commas.
        QTest::newRow("terms with an empty entry")
            << "context_terms"
            << "a,,b"
            << "contextTerms" << QVariant(QStringList({"a", "", "b"})) << "";
        QTest::newRow("empty terms") << "context_terms"
                                     << ""
                                     << "contextTerms" << QVariant(QStringList()) << "";
        // The offset is converted: 12:00 at +02:00 reads back as 10:00 UTC. The test also requires
        // the time spec to be UTC.
        QTest::newRow("stamp to UTC")
            << "desktop_preferences_updated_at"
            << "2024-05-01T12:00:00+02:00"
            << "updatedAt" << QVariant(QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC)) << "";
        // Entries without an id and repeated ids are dropped; the order is the user's.
        QTest::newRow("microphones")
            << "microphone_priority"
            << R"([{"id":"hs","description":"Headset"},{"description":"no id"},{"id":"hs","description":"again"},)"
               R"({"id":"usb","description":"USB, left"}])"
            << "microphones" << QVariant(QStringList({"hs|Headset", "usb|USB, left"})) << "";
        // A value that is not a JSON array leaves the list empty.
        QTest::newRow("microphones unreadable") << "microphone_priority"
                                                << "hs,usb"
                                                << "microphones" << QVariant(QStringList()) << "";
        // A stamp that does not parse leaves no stamp at all.
        QTest::newRow("stamp not a date") << "desktop_preferences_updated_at"
                                          << "yesterday"
                                          << "updatedAt" << QVariant() << "";
    }

    void storedFormsAreRead() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        QFETCH(QString, hostMethod);

        Rig rig;
        rig.store.setValue(key, stored);
        QVERIFY(rig.initialize());

        const QVariant actual = fieldOf(*rig.controller, field);
        QCOMPARE(actual, expected);
        // QDateTime equality compares instants, so the UTC time spec has to be checked separately.
        if (field == "updatedAt" && expected.isValid()) QCOMPARE(actual.toDateTime().timeSpec(), Qt::UTC);
        if (!hostMethod.isEmpty()) QCOMPARE(rig.host.count(hostMethod), 1);
    }

    // Each row runs one setter and checks the stored string (or that the key was deleted), the
    // exact host calls, one log line, the value in force and what a fresh controller reads back.
    void settersStoreAndReachTheHost_data() {
        QTest::addColumn<QString>("setter");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");  // null: the key is deleted
        QTest::addColumn<QStringList>("hostMethods");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("afterReload");

        // A hotkey change disables the monitor, sets the hotkey and enables the monitor again, in
        // that order.
        const QStringList hotkeyCalls{"disableHotkeyMonitor", "setHotkey", "enableHotkeyMonitor"};
        // Without a key, the hotkey_key entry is deleted, so the "k" stored before initialize is
        // gone.
        QTest::newRow("hotkey without key") << "setHotkey without key"
                                            << "hotkey_key" << QVariant() << hotkeyCalls
                                            << "🔑 Hotkey updated: modifiers=[command, shift], key=null"
                                            << "hotkeyKey" << QVariant();
        QTest::newRow("hotkey with key") << "setHotkey with key"
                                         << "hotkey_key" << QVariant("space") << hotkeyCalls
                                         << "🔑 Hotkey updated: modifiers=[option], key=space"
                                         << "hotkeyModifiers" << QVariant(QStringList({"option"}));
        QTest::newRow("hold mode") << "setHoldMode"
                                   << "hotkey_hold_mode" << QVariant("true") << QStringList({"setHotkeyMode"})
                                   << "🎹 Hold mode set to: true"
                                   << "holdMode" << QVariant(true);
        // Enter mode, fillers, language hints, context terms and microphones change no host state.
        QTest::newRow("enter mode") << "setEnterMode"
                                    << "hotkey_enter_mode" << QVariant("true") << QStringList()
                                    << "↵  Auto-enter mode set to: true"
                                    << "enterMode" << QVariant(true);
        QTest::newRow("fillers") << "setHideFillers"
                                 << "hide_fillers" << QVariant("false") << QStringList()
                                 << "🧹 Hide fillers set to: false"
                                 << "hideFillers" << QVariant(false);
        QTest::newRow("restore clipboard")
            << "setRestoreClipboard"
            << "restore_clipboard_after_paste" << QVariant("true") << QStringList({"setClipboardRestore"})
            << "📋 Restore clipboard after paste set to: true"
            << "restoreClipboard" << QVariant(true);
        // The stored form keeps one decimal place, so 18 is written as "18.0".
        QTest::newRow("font size") << "setOverlayFontSize"
                                   << "overlay_font_size" << QVariant("18.0")
                                   << QStringList({"setOverlayFontSize"})
                                   << "🔤 Overlay font size set to: 18.0"
                                   << "overlayFontSize" << QVariant(18.0);
        QTest::newRow("login item on")
            << "setLaunchAtStartup on"
            << "launch_at_startup" << QVariant("true") << QStringList({"enableLaunchAtStartup"})
            << "🚀 Launch at startup: true"
            << "launchAtStartup" << QVariant(true);
        QTest::newRow("login item off")
            << "setLaunchAtStartup off"
            << "launch_at_startup" << QVariant("false") << QStringList({"disableLaunchAtStartup"})
            << "🚀 Launch at startup: false"
            << "launchAtStartup" << QVariant(false);
        QTest::newRow("menu bar on") << "setMenuBarMode on"
                                     << "menu_bar_mode" << QVariant("true")
                                     << QStringList({"enableMenuBarMode"}) << "🖥️ Menu bar mode: true"
                                     << "menuBarMode" << QVariant(true);
        QTest::newRow("menu bar off") << "setMenuBarMode off"
                                      << "menu_bar_mode" << QVariant("false")
                                      << QStringList({"disableMenuBarMode"}) << "🖥️ Menu bar mode: false"
                                      << "menuBarMode" << QVariant(false);
        QTest::newRow("language hints")
            << "setLanguageHints"
            << "language_hints" << QVariant("de,fr") << QStringList() << "🌍 Language hints updated: [de, fr]"
            << "languageHints" << QVariant(QStringList({"de", "fr"}));
        // A term with a comma comes back as two terms: the stored form has no escaping.
        QTest::newRow("context terms") << "setContextTerms"
                                       << "context_terms" << QVariant("Acme, Inc.,Zed") << QStringList()
                                       << "📝 Context terms updated: [Acme, Inc., Zed]"
                                       << "contextTerms" << QVariant(QStringList({"Acme", " Inc.", "Zed"}));
        // The stored JSON keeps the user's order and writes description before id in each object.
        QTest::newRow("microphones")
            << "setMicrophones"
            << "microphone_priority"
            << QVariant(
                   R"([{"description":"USB Mic, left","id":"usb-mic.analog"},{"description":"","id":"headset.monitor"}])")
            << QStringList() << "🎙️ Microphones set to: [usb-mic.analog, headset.monitor]"
            << "microphones" << QVariant(QStringList({"usb-mic.analog|USB Mic, left", "headset.monitor|"}));
    }

    void settersStoreAndReachTheHost() {
        QFETCH(QString, setter);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QStringList, hostMethods);
        QFETCH(QString, logLine);
        QFETCH(QString, field);
        QFETCH(QVariant, afterReload);

        Rig rig;
        // A key is stored first, so the without-key row shows up as a deletion.
        rig.store.setValue("hotkey_key", "k");
        QVERIFY(rig.initialize());
        // The host is cleared after initialize so that only the setter's calls are compared.
        rig.host.clear();

        const auto outcome = testing::run(runSetter(*rig.controller, setter));
        // failureText says why the setter's task failed.
        QVERIFY2(outcome.value.has_value(), qPrintable(outcome.failureText));

        const std::optional<QString> value = rig.store.value(key);
        if (stored.isValid()) {
            QCOMPARE(value, stored.toString());
        } else {
            QCOMPARE(value, std::nullopt);
        }
        QCOMPARE(rig.host.methods(), hostMethods);
        QVERIFY2(rig.logs.has(logLine), qPrintable(rig.logs.all()));
        // In force at once; only the comma-joined term list reads back differently.
        const QVariant inForce =
            setter == "setContextTerms" ? QVariant(QStringList({"Acme, Inc.", "Zed"})) : afterReload;
        // Checked on the running controller before any reload.
        QCOMPARE(fieldOf(*rig.controller, field), inForce);

        // The new fillers setting also reaches the live transcription service, not only the store.
        if (setter == "setHideFillers") QCOMPARE(rig.controller->transcription()->hideFillers, false);
        if (setter == "setLanguageHints" || setter == "setContextTerms") {
            // A local change is stamped so that the next sync pushes it.
            QVERIFY(rig.controller->desktopPreferencesUpdatedAt().has_value());
            QVERIFY(rig.store.value("desktop_preferences_updated_at").has_value());
        }

        // The fresh controller reads only the store, which shows that the stored form round-trips
        // to afterReload.
        auto reloaded = rig.reload();
        QCOMPARE(fieldOf(*reloaded, field), afterReload);
    }

    // Each row gives a store failure message. deleting selects the hotkey change that deletes
    // hotkey_key; otherwise setHideFillers writes a value.
    void guardedWriteLogsAndCarriesOn_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<QString>("line");

        // "User interaction is not allowed." is logged as a skipped write, and any other message
        // as a failed write that quotes the error.
        QTest::newRow("keychain locked")
            << "User interaction is not allowed." << false
            << "⚠️ Skipping secure storage write for hide_fillers while macOS "
               "keychain is unavailable in the background.";
        QTest::newRow("other failure")
            << "The keyring is full" << false
            << "⚠️ Secure storage write failed for hide_fillers: The keyring is full";
        // A delete that hits the same failure is logged with the same skip line, under its own
        // key.
        QTest::newRow("delete while locked")
            << "User interaction is not allowed." << true
            << "⚠️ Skipping secure storage write for hotkey_key while macOS "
               "keychain is unavailable in the background.";
    }

    void guardedWriteLogsAndCarriesOn() {
        QFETCH(QString, failure);
        QFETCH(bool, deleting);
        QFETCH(QString, line);

        Rig rig;
        rig.store.setValue("hotkey_key", "k");
        QVERIFY(rig.initialize());
        // The failure is set after initialize, so only the setter's write or delete fails.
        rig.store.setFailure(failure);
        rig.host.clear();

        const auto outcome =
            testing::run(deleting ? rig.controller->setHotkey(std::nullopt, QStringList() << "shift")
                                  : rig.controller->setHideFillers(false));
        // The setter still finishes with a value even though the store refused.
        QVERIFY2(outcome.value.has_value(), qPrintable(outcome.failureText));
        QVERIFY2(rig.logs.has(line), qPrintable(rig.logs.all()));

        // The new value is in force for this run; the store keeps the old one.
        if (deleting) {
            QCOMPARE(rig.controller->hotkeyKey(), std::nullopt);
            // The delete failed, so the store still holds "k" while the controller now uses no
            // key.
            QCOMPARE(rig.store.value("hotkey_key"), QString("k"));
            // The host still gets the whole hotkey sequence despite the failed delete.
            QCOMPARE(rig.host.methods(),
                     QStringList({"disableHotkeyMonitor", "setHotkey", "enableHotkeyMonitor"}));
        } else {
            QCOMPARE(rig.controller->hideFillers(), false);
            // hide_fillers was never stored, so the failed write leaves it absent.
            QCOMPARE(rig.store.value("hide_fillers"), std::nullopt);
        }
    }

    void changedHotkeyStartsWithoutTheEarlyAnnouncement() {
        Rig rig;
        QVERIFY(rig.initialize());
        QVERIFY(
            testing::run(rig.controller->setHotkey(QStringLiteral("k"), QStringList() << "control")).value);
        rig.logs.clear();

        rig.host.send("onHotkeyPressed");
        // Toggle mode: the replaced callback toggles straight away (and the start stops: nobody is signed
        // in).
        QTRY_VERIFY(rig.logs.has("❌ Cannot start: not logged in"));
        QVERIFY(rig.logs.has("🔄 toggle() called, isRecording: false, isStarting: false"));
        // The announcement line seen after initialize in disposeThenInitializeAgain is absent once
        // setHotkey has run.
        QVERIFY(!rig.logs.has("🎹🎹🎹 HOTKEY PRESSED! 🎹🎹🎹"));
        // The refused start must clear isStarting, or later presses would see a start still in
        // progress.
        QTRY_VERIFY(!rig.controller->isStarting());
    }

    void disposeThenInitializeAgain() {
        Rig rig;
        QVERIFY(rig.initialize());
        TranscriptionService* first = rig.controller->transcription();
        rig.host.clear();

        QVERIFY(testing::run(rig.controller->dispose()).value.has_value());
        QVERIFY(!rig.controller->isInitialized());
        // dispose sends only disableHotkeyMonitor to the host.
        QCOMPARE(rig.host.methods(), QStringList({"disableHotkeyMonitor"}));

        // The main hotkey no longer reaches the controller.
        rig.host.send("onHotkeyPressed");
        // The host still answers the event, but the controller logs nothing for it.
        QTRY_COMPARE(rig.host.answered(), 1);
        QVERIFY(!rig.logs.has("🎹🎹🎹 HOTKEY PRESSED! 🎹🎹🎹"));

        // The next sign-in initialises again with a new streaming client.
        QVERIFY(testing::run(rig.controller->initialize()).value.has_value());
        QVERIFY(rig.controller->isInitialized());
        QCOMPARE(rig.logs.count("✅ TranscriptionService created"), 2);
        // Initializing again creates a new transcription service in place of the first.
        QVERIFY(rig.controller->transcription() != first);
        rig.host.send("onHotkeyPressed");
        QTRY_VERIFY(rig.logs.has("🎹🎹🎹 HOTKEY PRESSED! 🎹🎹🎹"));
    }
};

QTEST_GUILESS_MAIN(TestDictationPreferences)
#include "test_dictation_preferences.moc"
