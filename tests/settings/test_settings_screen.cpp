// The settings page against the real session controller and store, with the
// host's own logic (fake keyboard) at the other end of the bridge channel.
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>

#include "app/global/vocabulary_budget.h"
#include "app/main/quillon_app.h"
#include "app/main/screen_factory.h"
#include "app/screens/onboarding/onboarding_screen.h"
#include "app/screens/settings/profiles_section.h"
#include "app/screens/settings_screen.h"
#include "app/services/dictation/dictation_preference_keys.h"
#include "app/services/network/update_checks.h"
#include "app/utils/async.h"
#include "app/widgets/alert.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/link_button.h"
#include "app/widgets/mode_card.h"
#include "app/widgets/mode_picker_dialog.h"
#include "app/widgets/text_label.h"
#include "app/widgets/toast.h"
#include "app/widgets/toggle_switch.h"
#include "host/platform/fake/fake_platform.h"
#include "tests/settings/settings_rig.h"
#include "tests/shell/sign_in_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/screenshots.h"

namespace {
// Timeout in milliseconds for the QTRY waits in this file.
constexpr int kWait = 10000;

// A store whose removals take a while, so a page can close meanwhile.
class SlowRemoveStore : public MemorySecureStore {
public:
    // The 100 ms delay runs on the event loop before the real removal, which leaves room for the
    // page to close between the click and the store's answer.
    QCoro::Task<> remove(QString key) override {
        co_await delay(100);
        co_await MemorySecureStore::remove(key);
    }
};
}  // namespace

// The rig listens once for the whole case. Each test gets a fresh FakePlatform, a fresh rig start
// and a stored main hotkey, and cleanup tears them down in the reverse order.
class TestSettingsScreen : public QObject {
    Q_OBJECT

    SettingsRig m_rig;
    std::unique_ptr<host::FakePlatform> m_platform;
    // The blank page added first means the stack holds two widgets. The last test checks that only
    // one remains after the screen is closed.
    std::unique_ptr<QStackedWidget> m_window;
    QPointer<SettingsScreen> m_screen;

    // Each call replaces any previous window, so a test can open several sections one after
    // another. With no section given, the screen picks its own, which is hotkey.
    void open(std::optional<SettingsSection> section = std::nullopt) {
        m_window = std::make_unique<QStackedWidget>();
        m_window->resize(820, 640);
        m_window->addWidget(new QWidget);
        m_screen = new SettingsScreen(m_rig.services(), {}, section, m_rig.modes.get());
        m_window->addWidget(m_screen);
        m_window->setCurrentWidget(m_screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Returns null instead of crashing when the screen is gone, so QTRY conditions can keep
    // polling while a page is rebuilt.
    template <typename T>
    T* find(const QString& name) const {
        return m_screen ? m_screen->findChild<T*>(name) : nullptr;
    }
    // Returns nullopt when the key has never been written, which the Save tests use to prove that
    // nothing was stored.
    std::optional<QString> stored(const QString& key) const { return m_rig.store->value(key); }

private slots:
    void initTestCase() { QVERIFY(m_rig.listen()); }

    // Control and option are stored first, which is why the hotkey page starts by showing
    // "Ctrl+Alt".
    void init() {
        screenshots::setDark(false);
        m_platform = std::make_unique<host::FakePlatform>();
        m_rig.start(m_platform->platform());
        // A stored main hotkey to start from.
        testing::run(m_rig.dictation->setHotkey(std::nullopt, {"control", "option"}));
    }

    void cleanup() {
        m_window.reset();
        m_rig.stop();
        m_platform.reset();
    }

    void sidebarSwitchesSections() {
        open();
        QCOMPARE(m_screen->currentSection(), SettingsSection::hotkey);
        QCOMPARE(find<TextLabel>("detailTitle")->text(), QString("Hotkey"));
        // X11 never sees the Fn key, so it is not offered.
        QVERIFY(!find<Chip>("modifier_fn"));
        QVERIFY(find<Chip>("modifier_control"));
        find<QAbstractButton>("sidebar_Language")->click();
        QCOMPARE(m_screen->currentSection(), SettingsSection::language);
        QCOMPARE(find<TextLabel>("detailTitle")->text(), QString("Language"));
        QCOMPARE(find<TextLabel>("detailSubtitle")->text(), QString("Spoken languages."));
        QVERIFY(find<QLineEdit>("languageSearch"));
    }

    // Each control stores its value at once and the host sees the change.
    void immediateControlsStoreAndReachTheHost() {
        // Each case performs a UI action, names the store key that must change, checks the stored
        // string, and optionally checks what the host saw; a null hostSaw skips that last step.
        struct Case {
            const char* name;
            SettingsSection section;
            std::function<void(TestSettingsScreen*)> act;
            QString key;
            std::function<bool(const QString&)> storedOk;
            std::function<bool(TestSettingsScreen*)> hostSaw;
        };
        // Builds a predicate that compares the stored string exactly, as in is("true").
        auto is = [](QString want) { return [want](const QString& v) { return v == want; }; };
        // All the cases run in order on one page, so their effects add up: "toggle mode" comes
        // after "hold mode" and sets hotkey_hold_mode back to false. The checks after the loop
        // read the state left by the whole run. The t->template find syntax is needed because t is
        // a generic lambda parameter.
        const QList<Case> cases{
            {"hold mode", SettingsSection::modes,
             [](auto* t) { QTest::keyClick(t->template find<ModeCard>("holdCard"), Qt::Key_Space); },
             "hotkey_hold_mode", is("true"), [](auto* t) { return t->m_rig.host->hotkeys().isHoldMode; }},
            {"auto-enter", SettingsSection::modes,
             [](auto* t) { t->template find<ToggleSwitch>("enterSwitch")->click(); }, "hotkey_enter_mode",
             is("true"), nullptr},
            {"fillers off", SettingsSection::modes,
             [](auto* t) { t->template find<ToggleSwitch>("fillersSwitch")->click(); }, "hide_fillers",
             is("false"), nullptr},
            // On by default with the tests' speech service on this machine.
            {"spoken punctuation off", SettingsSection::modes,
             [](auto* t) {
                 QVERIFY(t->template find<ToggleSwitch>("spokenPunctuationSwitch")->isChecked());
                 t->template find<ToggleSwitch>("spokenPunctuationSwitch")->click();
             },
             "spoken_punctuation", is("false"), nullptr},
            // On by default.
            {"pause media off", SettingsSection::modes,
             [](auto* t) {
                 QVERIFY(t->template find<ToggleSwitch>("pauseMediaSwitch")->isChecked());
                 t->template find<ToggleSwitch>("pauseMediaSwitch")->click();
             },
             "pause_media_while_dictating", is("false"), nullptr},
            {"restore clipboard", SettingsSection::modes,
             [](auto* t) { t->template find<ToggleSwitch>("restoreClipboardSwitch")->click(); },
             "restore_clipboard_after_paste", is("true"),
             [](auto* t) { return t->m_rig.host->restoreClipboard; }},
            {"toggle mode", SettingsSection::modes,
             [](auto* t) { QTest::keyClick(t->template find<ModeCard>("toggleCard"), Qt::Key_Space); },
             "hotkey_hold_mode", is("false"), [](auto* t) { return !t->m_rig.host->hotkeys().isHoldMode; }},
            {"font size", SettingsSection::display,
             [](auto* t) { t->template find<QSlider>("fontSlider")->setValue(20); }, "overlay_font_size",
             [](const QString& v) { return v.toDouble() == 20; },
             [](auto* t) { return qFuzzyCompare(t->m_rig.host->overlayFontSize, 20.0); }},
            {"menu bar", SettingsSection::general,
             [](auto* t) { t->template find<ToggleSwitch>("menuBarSwitch")->click(); }, "menu_bar_mode",
             is("true"), [](auto* t) { return t->m_platform->statusShown; }},
            {"launch at login", SettingsSection::general,
             [](auto* t) { t->template find<ToggleSwitch>("launchAtLoginSwitch")->click(); },
             "launch_at_startup", is("true"), [](auto* t) { return t->m_platform->loginItemEnabled; }},
            // Off by default against a backend on this machine; turning it on lets the host check after a
            // wake.
            {"update checks", SettingsSection::general,
             [](auto* t) {
                 QVERIFY(!t->template find<ToggleSwitch>("updateChecksSwitch")->isChecked());
                 t->template find<ToggleSwitch>("updateChecksSwitch")->click();
             },
             "automatic_update_checks", is("true"),
             [](auto* t) { return t->m_rig.host->automaticUpdateChecks; }},
        };
        open();
        for (const Case& c : cases) {
            m_screen->selectSection(c.section);
            c.act(this);
            // stored(c.key) is dereferenced only after the left side of && has shown it holds a
            // value.
            QTRY_VERIFY2_WITH_TIMEOUT(stored(c.key) && c.storedOk(*stored(c.key)), c.name, kWait);
            if (c.hostSaw) QTRY_VERIFY2_WITH_TIMEOUT(c.hostSaw(this), c.name, kWait);
            // The page takes the new value once the setter (host call included) has returned.
            QTest::qWait(100);
        }
        // The controls show the stored values after the writes.
        m_screen->selectSection(SettingsSection::general);
        // These switches were off before the loop, so being checked now shows that the page reread
        // the values written by the loop.
        QVERIFY(find<ToggleSwitch>("menuBarSwitch")->isChecked());
        QVERIFY(find<ToggleSwitch>("launchAtLoginSwitch")->isChecked());
        QVERIFY(find<ToggleSwitch>("updateChecksSwitch")->isChecked());
        m_screen->selectSection(SettingsSection::display);
        // The slider value of 20 is shown as "20pt".
        QCOMPARE(find<TextLabel>("fontValue")->text(), QString("20pt"));
    }

    // At start the host hears the stored choice, or the default for a backend on
    // this machine: off, so a wake fetches nothing from the public feed.
    void updateCheckChoiceReachesTheHostAtStart() {
        // A loopback backend counts as being on this machine, so the default is off. Setting the
        // host to true first shows that load actively sends false rather than leaving the value as
        // it was.
        qputenv("QUILLON_BACKEND_URL", "http://127.0.0.1:9");
        m_rig.host->automaticUpdateChecks = true;
        testing::run(update_checks::load(*m_rig.store));
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig.host->automaticUpdateChecks, kWait);
        QVERIFY(!update_checks::enabled());

        // An explicit stored "true" overrides the default, and the General page's switch reflects
        // it.
        m_rig.store->setValue(update_checks::storeKey, "true");
        testing::run(update_checks::load(*m_rig.store));
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.host->automaticUpdateChecks, kWait);
        open(SettingsSection::general);
        QVERIFY(find<ToggleSwitch>("updateChecksSwitch")->isChecked());
        // The page is closed before the key is removed, so only the loader reacts to the change.
        m_window.reset();

        // Nothing stored again (another account): back to the default, not the last choice.
        testing::run(m_rig.store->remove(update_checks::storeKey));
        testing::run(update_checks::load(*m_rig.store));
        QTRY_VERIFY_WITH_TIMEOUT(!m_rig.host->automaticUpdateChecks, kWait);
        // Unset so that later tests see no backend override.
        qunsetenv("QUILLON_BACKEND_URL");
    }

    // A stored change rebuilds only its own section: the pane's content, the
    // sidebar and the scroll position stay as they were.
    void aChangeRebuildsOnlyItsSection() {
        // Shrinking the window to 480x600 makes the Modes page overflow, so its scroll bar has a
        // range.
        open(SettingsSection::modes);
        m_window->resize(480, 600);
        auto* pane = find<QScrollArea>("detailPane");
        QScrollBar* bar = pane->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kWait);
        bar->setValue(bar->maximum());
        // The offset is read back after setting the value, because the scroll bar may clamp it.
        const int offset = bar->value();
        QWidget* content = pane->widget();
        QAbstractButton* sidebarRow = find<QAbstractButton>("sidebar_Modes");
        const bool before = find<ToggleSwitch>("fillersSwitch")->isChecked();
        find<ToggleSwitch>("fillersSwitch")->click();
        QTRY_COMPARE_WITH_TIMEOUT(find<ToggleSwitch>("fillersSwitch")->isChecked(), !before, kWait);
        // The same pointers prove that the content widget and the sidebar button are the original
        // objects, not rebuilt copies.
        QCOMPARE(pane->widget(), content);
        QCOMPARE(find<QAbstractButton>("sidebar_Modes"), sidebarRow);
        QCOMPARE(bar->value(), offset);
    }

    // Check for Updates says that it is checking and asks the host; the
    // answer is said where it was asked (the home screen's test covers it).
    void checkForUpdatesSaysItIsChecking() {
        open(SettingsSection::general);
        find<FilledButton>("checkForUpdates")->click();
        // The toast exists right after the click with no wait; the last child found is the newest
        // one.
        const auto toasts = m_window->findChildren<Toast*>();
        QVERIFY(!toasts.isEmpty());
        QCOMPARE(toasts.last()->text(), QString("Checking for updates…"));
        // Counts the update checks that the fake platform received from the host.
        QTRY_COMPARE_WITH_TIMEOUT(m_platform->updateChecks, 1, kWait);
    }

    // The test starts in toggle mode, where the enter switch is disabled and its row carries a
    // graphics effect. Choosing hold with Space enables the switch and removes the effect. The
    // switch is looked up again inside the wait because the section may rebuild it.
    void autoEnterOnlyInHoldMode() {
        testing::run(m_rig.dictation->setHoldMode(false));
        open(SettingsSection::modes);
        auto* enter = find<ToggleSwitch>("enterSwitch");
        QVERIFY(!enter->isEnabled());
        QVERIFY(find<QWidget>("enterRow")->graphicsEffect());
        QVERIFY(find<ModeCard>("toggleCard")->isSelected());
        QTest::keyClick(find<ModeCard>("holdCard"), Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(
            find<ToggleSwitch>("enterSwitch") && find<ToggleSwitch>("enterSwitch")->isEnabled(), kWait);
        QVERIFY(!find<QWidget>("enterRow")->graphicsEffect());
    }

    // Nothing is written until "Save Hotkey"; the button shows only for a valid change.
    void hotkeyIsStoredOnlyBySave() {
        open();
        const QString before = stored("hotkey_modifiers").value_or(QString());
        // The hotkey stored in init, control and option, is shown as "Ctrl+Alt".
        QCOMPARE(find<Chip>("currentHotkey")->text(), QString("Ctrl+Alt"));
        QVERIFY(!find<FilledButton>("saveHotkey"));

        // Removing a modifier and adding it back is no change.
        find<Chip>("modifier_control")->click();
        QVERIFY(find<FilledButton>("saveHotkey"));
        find<Chip>("modifier_control")->click();
        // After removing control and adding it back, the order is [option, control] instead of the
        // stored one, yet the Save button stays hidden. So the change check ignores the order of
        // the modifiers.
        QCOMPARE(m_screen->selectedModifiers(), (QStringList{"option", "control"}));
        QVERIFY(!find<FilledButton>("saveHotkey"));

        // No modifier and no key: invalid.
        find<Chip>("modifier_control")->click();
        // With neither modifier left and no key chosen, the combination is invalid, so Save stays
        // hidden and the reason is shown instead.
        find<Chip>("modifier_option")->click();
        QVERIFY(!find<FilledButton>("saveHotkey"));
        QCOMPARE(find<TextLabel>("hotkeyInvalid")->text(), QString("Select at least one modifier or a key"));

        // The key wheel selects at once; "Cancel" only closes it.
        find<Chip>("modifier_command")->click();
        find<QAbstractButton>("keyBox")->click();
        auto* wheel = m_window->findChild<QListWidget*>("keyWheel");
        QVERIFY(wheel);
        // The key wheel opens on its first row.
        QCOMPARE(wheel->currentRow(), 0);
        // Moving to the row of "k" selects it at once. Escape only closes the picker and does not
        // undo the choice.
        wheel->setCurrentRow(int(SettingsScreen::keyTokens().indexOf(QString("k"))));
        Alert* picker = Alert::openAlerts(m_window.get()).last();
        QTest::keyClick(picker, Qt::Key_Escape);
        QCOMPARE(m_screen->selectedKey(), std::optional<QString>("k"));
        QCOMPARE(find<FilledButton>("keyBox")->text().left(1), QString("K"));
        // Nothing has been written yet: the modifiers are unchanged and no key is stored.
        QCOMPARE(stored("hotkey_modifiers").value_or(QString()), before);
        QVERIFY(!stored("hotkey_key"));

        // Save writes the key "k" and the modifiers "command". The current chip then reads
        // "Super+K", and the host receives the matching key code and modifier flags.
        find<FilledButton>("saveHotkey")->click();
        QTRY_COMPARE_WITH_TIMEOUT(stored("hotkey_key"), std::optional<QString>("k"), kWait);
        QCOMPARE(stored("hotkey_modifiers"), std::optional<QString>("command"));
        QTRY_VERIFY_WITH_TIMEOUT(
            find<Chip>("currentHotkey") && find<Chip>("currentHotkey")->text() == "Super+K", kWait);
        QVERIFY(!find<FilledButton>("saveHotkey"));
        QTRY_VERIFY_WITH_TIMEOUT(m_rig.host->hotkeys().targetKeyCode == host::keyCodeForName("k"), kWait);
        QCOMPARE(m_rig.host->hotkeys().targetModifiers, host::modifierFlagsForNames({"command"}));
    }

    void languagesAreStoredOnlyBySave() {
        open(SettingsSection::language);
        auto* search = find<QLineEdit>("languageSearch");
        // The search ignores case: "EN" matches en and Slovenian (sl) but not de. Adding "zzz"
        // gives "ENzzz", which matches nothing, so the empty-state label is shown.
        QTest::keyClicks(search, "EN");
        QVERIFY(find<Chip>("language_en"));
        QVERIFY(find<Chip>("language_sl"));  // Slovenian
        QVERIFY(!find<Chip>("language_de"));
        QTest::keyClicks(search, "zzz");
        QVERIFY(find<TextLabel>("noLanguages"));
        search->clear();
        QVERIFY(find<Chip>("language_de"));

        // Selecting and deselecting is no change.
        find<Chip>("language_de")->click();
        QVERIFY(find<Chip>("selectedLanguage_de"));
        QVERIFY(find<FilledButton>("saveLanguages"));
        find<Chip>("language_de")->click();
        QVERIFY(!find<FilledButton>("saveLanguages"));

        // Languages are stored in the order they were clicked, so fr and then de becomes "fr,de".
        find<Chip>("language_fr")->click();
        find<Chip>("language_de")->click();
        // The 50 ms wait gives any early write a chance to happen, so its absence before Save is
        // meaningful.
        QTest::qWait(50);
        QVERIFY(!stored("language_hints"));
        find<FilledButton>("saveLanguages")->click();
        QTRY_COMPARE_WITH_TIMEOUT(stored("language_hints"), std::optional<QString>("fr,de"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!find<FilledButton>("saveLanguages"), kWait);
    }

    // A tap far down the list selects the language where it is: the list keeps its place.
    void languageTapKeepsTheListWhereItIs() {
        open(SettingsSection::language);
        auto* list = find<QScrollArea>("languageList");
        QVERIFY(list);
        QScrollBar* bar = list->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kWait);
        bar->setValue(bar->maximum());
        const int offset = bar->value();
        QList<Chip*> chips = list->widget()->findChildren<Chip*>();
        // Picks the chip lowest in the list by its y position, which is far below the area visible
        // before scrolling.
        Chip* far =
            *std::max_element(chips.begin(), chips.end(), [](Chip* a, Chip* b) { return a->y() < b->y(); });
        // Strips the "language_" prefix from the object name, so for example "language_sl" gives
        // "sl".
        const QString code = far->objectName().mid(QString("language_").size());
        QTest::mouseClick(far, Qt::LeftButton);
        QTest::qWait(50);
        // The same scroll area object and the same scroll offset show that the list was not
        // rebuilt or scrolled by the click.
        QCOMPARE(find<QScrollArea>("languageList"), list);
        QCOMPARE(bar->value(), offset);
        QVERIFY(far->isSelected());
        QVERIFY(find<Chip>("selectedLanguage_" + code));
        QVERIFY(find<FilledButton>("saveLanguages"));
        // And again to deselect: still in place, nothing left to save.
        QTest::mouseClick(far, Qt::LeftButton);
        QTest::qWait(50);
        QCOMPARE(bar->value(), offset);
        QVERIFY(!far->isSelected());
        QVERIFY(!find<FilledButton>("saveLanguages"));
    }

    // The local service's limits are said where they matter: English-only
    // recognition on the language page (the other languages stay selectable for
    // a deployment) and no modes where modes would be picked. A deployment shows
    // neither note.
    void localServiceNotes_data() {
        // The rows are a loopback IP, a mixed-case "LocalHost" that still counts as local, and a
        // remote https deployment.
        QTest::addColumn<QByteArray>("backend");
        QTest::addColumn<bool>("local");
        QTest::newRow("loopback address") << QByteArray("http://127.0.0.1:8123") << true;
        QTest::newRow("localhost") << QByteArray("http://LocalHost:8123") << true;
        QTest::newRow("deployment") << QByteArray("https://dictation.example.com") << false;
    }
    void localServiceNotes() {
        QFETCH(QByteArray, backend);
        QFETCH(bool, local);
        const QByteArray before = qgetenv("QUILLON_BACKEND_URL");
        qputenv("QUILLON_BACKEND_URL", backend);
        // The scope guard puts the previous value back even when a check fails part way through.
        const auto restore = qScopeGuard([before] { qputenv("QUILLON_BACKEND_URL", before); });

        open(SettingsSection::language);
        QCOMPARE(find<TextLabel>("localServiceNote") != nullptr, local);
        if (local) QVERIFY(find<TextLabel>("localServiceNote")->text().contains("English only"));
        // German remains selectable even while the English-only note is shown.
        find<Chip>("language_de")->click();
        QVERIFY(find<Chip>("selectedLanguage_de"));

        // The second open() replaces the language window with the post-process page.
        open(SettingsSection::postProcess);
        auto* none = find<TextLabel>("noTemplates");
        QVERIFY(none);
        QCOMPARE(none->text().contains("need the hosted service"), local);
        QVERIFY(!none->text().contains("admin"));

        // The picker with no modes says why instead of offering an empty search.
        ModePickerDialog picker(std::nullopt, false, {});
        auto* noModes = picker.findChild<TextLabel*>("noModes");
        QVERIFY(noModes);
        QCOMPARE(noModes->text().contains("need the hosted service"), local);
        QVERIFY(picker.searchField()->isHidden());
        ModePickerDialog withModes(std::nullopt, false, {PostProcessMode{}});
        QVERIFY(!withModes.findChild<TextLabel*>("noModes"));
    }

    void vocabularyCounter_data() {
        QTest::addColumn<int>("used");
        QTest::addColumn<int>("role");
        // 8550 is exactly 90% of the 9500-character budget and is still neutral. 8551 turns
        // orange, and reaching the full 9500 turns red.
        QTest::newRow("8550 neutral") << 8550 << int(ui::ColorRole::secondaryText);
        QTest::newRow("8551 orange") << 8551 << int(ui::ColorRole::warning);
        QTest::newRow("9500 red") << 9500 << int(ui::ColorRole::error);
    }
    void vocabularyCounter() {
        QFETCH(int, used);
        QFETCH(int, role);
        // One term costs its length.
        testing::run(m_rig.dictation->setContextTerms({QString(used, QChar('a'))}));
        QCOMPARE(sonioxContextCharsUsed(m_rig.dictation->contextTerms()), used);
        open(SettingsSection::vocabulary);
        auto* counter = find<TextLabel>("vocabularyCounter");
        // The counter reads "<used> / 9500 chars"; its colour role is compared as an int.
        QCOMPARE(counter->text(), QString("%1 / 9500 chars").arg(used));
        QCOMPARE(int(counter->colorRole()), role);
    }

    void removingATermStoresTheList() {
        testing::run(m_rig.dictation->setContextTerms({"Quillon", "Kelvane"}));
        open(SettingsSection::vocabulary);
        // term_0 is "Quillon". Removing it leaves "Kelvane", stored at once, so the counter reads
        // 7, the length of "Kelvane".
        find<Chip>("term_0")->click();
        QCOMPARE(m_screen->contextTerms(), QStringList{"Kelvane"});
        QTRY_COMPARE_WITH_TIMEOUT(m_rig.dictation->contextTerms(), QStringList{"Kelvane"}, kWait);
        QCOMPARE(find<TextLabel>("vocabularyCounter")->text(), QString("7 / 9500 chars"));
    }

    void versionComesFromTheBuild() {
        // The version comes from the environment. It is unset before the click so that later tests
        // do not see it.
        qputenv("QUILLON_VERSION", "9.8.7");
        open(SettingsSection::general);
        QCOMPARE(find<TextLabel>("versionText")->text(), QString("9.8.7"));
        qunsetenv("QUILLON_VERSION");
        find<FilledButton>("checkForUpdates")->click();
        QTRY_COMPARE_WITH_TIMEOUT(m_platform->updateChecks, 1, kWait);
    }

    // Added from the application the user switches to, edited in the sheet, moved
    // ahead of the terminal rule and that rule deleted: each step stored at once.
    void profilesAreAddedEditedOrderedAndDeleted() {
        // A zero countdown makes "add focused" read the focused application at once.
        ProfilesSection::countdownSeconds = 0;
        // Parses the stored JSON; a missing or unparsable value becomes an empty list.
        auto storedProfiles = [this] {
            return app_profiles::fromJson(stored(dictation_keys::appProfiles).value_or(QString()))
                .value_or(QList<AppProfile>{});
        };
        open(SettingsSection::profiles);
        QVERIFY(find<QWidget>("profileRow0"));
        auto status = [this] {
            auto* label = find<TextLabel>("profilesStatus");
            return label ? label->text() : QString();
        };

        // Quillon's window still active at the end of the countdown: nothing is taken.
        m_window->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(m_window->isActiveWindow(), kWait);
        find<FilledButton>("profileAddFocused")->click();
        QTRY_VERIFY_WITH_TIMEOUT(status().contains("still had the focus"), kWait);

        // Another window is active, but the fake platform reports no focused application, so the
        // status says the desktop does not tell.
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(other.isActiveWindow(), kWait);
        // A desktop that does not say which application has the focus.
        find<FilledButton>("profileAddFocused")->click();
        QTRY_VERIFY_WITH_TIMEOUT(status().contains("does not tell"), kWait);

        // The fake platform now reports a focused application, and the sheet opens with its window
        // class already filled in.
        m_platform->focusedApplication = {{"quillon-notes", "QuillonNotes"}, "Notes — draft"};
        find<FilledButton>("profileAddFocused")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!Alert::openAlerts(m_window.get()).isEmpty(), kWait);
        Alert* sheet = Alert::openAlerts(m_window.get()).last();
        QCOMPARE(sheet->findChild<QLineEdit*>("profileClasses")->text(), QString("QuillonNotes"));
        sheet->findChild<QComboBox*>("profileChord")->setCurrentIndex(2);  // Ctrl+Shift+V
        sheet->findChild<QComboBox*>("profileEnter")->setCurrentIndex(1);  // on
        sheet->findChild<FilledButton*>("profileSave")->click();
        // The new profile is appended after the one already listed, so it sits at index 1.
        QTRY_COMPARE_WITH_TIMEOUT(storedProfiles().size(), 2, kWait);
        AppProfile notes = storedProfiles().at(1);
        QCOMPARE(notes.name, QString("QuillonNotes"));
        QCOMPARE(notes.windowClasses, QStringList{"QuillonNotes"});
        QCOMPARE(notes.pasteChord, std::optional<PasteChord>(PasteChord::controlShiftV));
        QCOMPARE(notes.autoEnter, std::optional<bool>(true));
        // Fields left untouched in the sheet stay unset, as nullopt.
        QVERIFY(!notes.mode && !notes.paste && !notes.languageHints);

        QTRY_VERIFY_WITH_TIMEOUT(find<QWidget>("profileRow1"), kWait);
        // Up on row 1 moves Notes to the top. Row 1 then holds the rule that was first, and Delete
        // on it leaves only Notes, in both the store and the controller.
        find<QWidget>("profileRow1")->findChild<FilledButton*>("profileUp")->click();
        QTRY_COMPARE_WITH_TIMEOUT(storedProfiles().value(0).name, QString("QuillonNotes"), kWait);
        find<QWidget>("profileRow1")->findChild<FilledButton*>("profileDelete")->click();
        QTRY_COMPARE_WITH_TIMEOUT(storedProfiles(), QList<AppProfile>{notes}, kWait);
        QCOMPARE(m_rig.dictation->profiles(), QList<AppProfile>{notes});
    }

    void screenshotsOfEverySection() {
        // The terms and a custom Mail profile, set ahead of the defaults, fill the vocabulary and
        // profiles pages for the pictures.
        testing::run(m_rig.dictation->setContextTerms({"Quillon", "Kelvane", "PocketSphinx"}));
        AppProfile mail;
        mail.name = "Mail";
        mail.windowClasses = {"thunderbird"};
        mail.titleContains = "Write:";
        mail.mode = "";
        mail.autoEnter = false;
        testing::run(m_rig.dictation->setProfiles(QList<AppProfile>{mail} + app_profiles::defaults()));
        // Each theme gets a fresh window. Clicking shift leaves an unsaved hotkey change on the
        // hotkey page when it is pictured.
        for (bool dark : {false, true}) {
            screenshots::setDark(dark);
            open();
            find<Chip>("modifier_shift")->click();
            for (SettingsSection section : settingsSections()) {
                m_screen->selectSection(section);
                QTest::qWait(30);
                const QImage image = screenshots::save(
                    m_screen,
                    QString("settings_%1_%2").arg(_sectionMeta(section).label, dark ? "dark" : "light"));
                QVERIFY(!image.isNull());
            }
            // The current sidebar row is tinted with the accent.
            const QImage image =
                screenshots::save(m_screen, QString("settings_general_%1").arg(dark ? "dark" : "light"));
            // Checks that the General sidebar row, in the picture just saved, shows the opaque
            // accent colour for the theme.
            QVERIFY(screenshots::containsColor(find<QWidget>("sidebar_General"), image,
                                               ui::withAlpha(ui::color(ui::ColorRole::accent, dark), 1),
                                               120));
            m_window.reset();
        }
    }

    // "Run Setup Again" from a real root: the flag goes, onboarding shows, the
    // controller stays initialised, and Skip keeps the user's own values.
    void runSetupAgainReturnsToOnboarding() {
        // A real sign-in fills a seed store with credentials. The rig is then restarted with an
        // auth factory from the sign-in rig, and the credentials and the onboarding flag are
        // copied in, so the app starts on home.
        SignInRig signIn;
        QString error;
        QVERIFY2(signIn.start(&error), qPrintable(error));
        signIn.reset();
        MemorySecureStore seed;
        {
            auto auth = signIn.newAuth(&seed);
            QVERIFY(testing::run(auth->login()).value.value_or(false));
        }
        // The old window and rig are stopped before the rig is restarted with the new auth.
        m_window.reset();
        m_rig.stop();
        m_rig.start(m_platform->platform(),
                    [&signIn](MemorySecureStore* store) { return signIn.newAuth(store); });
        m_rig.store->setValue("auth_credentials", seed.value("auth_credentials").value_or(QString()));
        m_rig.store->setValue("onboarding_complete", "true");

        AppServices services = m_rig.services();
        auto window = std::make_unique<QWidget>();
        window->resize(820, 640);
        auto* root = new QuillonApp(services);
        (new QVBoxLayout(window.get()))->addWidget(root);
        window->show();
        // The home screen is waited for with a longer timeout, since this start includes a real
        // sign-in.
        QTRY_COMPARE_WITH_TIMEOUT(root->screen(), QuillonApp::Screen::home, 20000);
        QVERIFY(m_rig.dictation->isInitialized());
        // The user's own choices, none of them the walk-through's defaults.
        testing::run(m_rig.dictation->setHotkey(QString("k"), {"command", "shift"}));
        testing::run(m_rig.dictation->setHoldMode(false));
        testing::run(m_rig.dictation->setEnterMode(true));
        testing::run(m_rig.dictation->setLanguageHints({"de"}));

        // The settings screen's callback calls the root's onRunSetupAgain, as the app wires it.
        auto* settings = new SettingsScreen(
            services, [root] { root->onRunSetupAgain(); }, SettingsSection::general, m_rig.modes.get());
        root->pushScreen(settings);
        settings->findChild<FilledButton*>("runSetupAgain")->click();
        QTRY_COMPARE_WITH_TIMEOUT(root->screen(), QuillonApp::Screen::onboarding, kWait);
        QVERIFY(!m_rig.store->value("onboarding_complete"));
        QVERIFY(m_rig.dictation->isInitialized());
        // Only the onboarding screen remains; the settings screen is gone.
        QCOMPARE(root->count(), 1);

        // Skip keeps what the user had.
        auto* onboarding = qobject_cast<OnboardingScreen*>(root->currentWidget());
        QVERIFY(onboarding);
        // Onboarding opens with the user's stored modifiers, not the walk-through's defaults.
        QCOMPARE(onboarding->selectedModifiers(), QStringList({"command", "shift"}));
        onboarding->skipButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(root->screen(), QuillonApp::Screen::home, kWait);
        QCOMPARE(stored("hotkey_modifiers"), std::optional<QString>("command,shift"));
        QCOMPARE(stored("hotkey_key"), std::optional<QString>("k"));
        QCOMPARE(m_rig.dictation->holdMode(), false);
        QCOMPARE(m_rig.dictation->enterMode(), true);
        QCOMPARE(m_rig.dictation->languageHints(), QStringList{"de"});
        QCOMPARE(stored("onboarding_complete"), std::optional<QString>("true"));
        window.reset();
        // One more turn of the event loop ends the waits of the screens just closed.
        QTest::qWait(10);
    }

    // Closed before the store answers: the flag still goes, nothing else happens.
    void runSetupAgainAfterClosingDoesNothingMore() {
        // The screen's services use the slow store together with the rig's auth and dictation.
        bool called = false;
        SlowRemoveStore store;
        store.setValue("onboarding_complete", "true");
        m_window = std::make_unique<QStackedWidget>();
        m_window->addWidget(new QWidget);
        m_screen = new SettingsScreen(
            {store, *m_rig.auth, *m_rig.dictation}, [&called] { called = true; }, SettingsSection::general,
            m_rig.modes.get());
        m_window->addWidget(m_screen);
        m_window->setCurrentWidget(m_screen);
        m_window->show();
        // The screen is closed right after the click, before the slow removal has finished.
        find<FilledButton>("runSetupAgain")->click();
        m_screen->close();
        // The flag is still removed even though the page closed first.
        QTRY_VERIFY_WITH_TIMEOUT(!store.value("onboarding_complete"), kWait);
        // The extra 50 ms lets any work after the removal run. The callback is still not called,
        // and only the blank page is left.
        QTest::qWait(50);
        QVERIFY(!called);
        QCOMPARE(m_window->count(), 1);
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "test_settings_screen.moc"
