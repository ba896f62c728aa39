// The walk-through's pages in a real window under Xvfb, with the host's own
// logic (fake keyboard) at the other end of the bridge channel.
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include "app/global/languages.h"
#include "app/screens/onboarding/hotkey_page.h"
#include "app/screens/onboarding/hotkey_test_page.h"
#include "app/screens/onboarding/language_page.h"
#include "app/screens/onboarding/onboarding_parts.h"
#include "app/screens/onboarding/permissions_page.h"
#include "app/screens/onboarding/ready_page.h"
#include "app/screens/onboarding/recording_mode_page.h"
#include "app/screens/onboarding/vocabulary_page.h"
#include "app/screens/onboarding/welcome_page.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/link_button.h"
#include "app/widgets/mode_card.h"
#include "app/widgets/text_label.h"
#include "host/platform/fake/fake_platform.h"
#include "tests/onboarding/onboarding_rig.h"
#include "tests/support/screenshots.h"
#include "tests/support/window_fit.h"

// Drives each onboarding page through its accessors and real mouse and key events, checking texts,
// visibility, enabled states and what the pages report through their callbacks. Every test gets a
// fresh FakePlatform and an OnboardingRig built from that platform's hooks, so trust flags and
// counters such as settingsOpened start clean. Pages are shown one at a time through the rig,
// while the last tests drive the whole OnboardingScreen and the rig's store and completion count.
// The metatype registration lets std::optional<QString> serve as a QFETCH column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Keeps chip order, so a comparison also checks the order in which the page lays its chips out.
QStringList names(const QList<Chip*>& chips) {
    QStringList texts;
    for (Chip* chip : chips) texts << chip->text();
    return texts;
}

// Goes through the widget's own mouse handling rather than emitting clicked(), so a disabled
// button behaves as it would for a user.
void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace

class TestOnboardingPages : public QObject {
    Q_OBJECT

    std::unique_ptr<host::FakePlatform> m_keyboard;
    // Rebuilt in init for every test; the desktop-extension test also swaps it mid-test for a rig
    // on an altered platform.
    std::unique_ptr<OnboardingRig> m_rig;
    // Lives for the whole test case, so files written here, including the copy the permissions
    // test makes, stay until the run ends.
    QTemporaryDir m_dir;
    QString m_microphone;  // a readable file: the recorder's "device is present"

private slots:
    // Runs once for all tests; the permissions and screenshot tests later point a recorder at this
    // path.
    void initTestCase() {
        m_microphone = m_dir.filePath("mic.raw");
        QFile file(m_microphone);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3200, '\0'));
    }

    // Light theme is reset every time because the dark screenshot row switches it on and it would
    // otherwise leak into later tests.
    void init() {
        screenshots::setDark(false);
        m_keyboard = std::make_unique<host::FakePlatform>();
        m_rig = std::make_unique<OnboardingRig>(m_keyboard->platform());
    }

    // The rig goes first, the reverse of construction, since it was built from the keyboard's
    // platform.
    void cleanup() {
        m_rig.reset();
        m_keyboard.reset();
    }

    // Display order is fixed whatever order the modifiers were picked in: {"shift","command"}
    // gives Super+Shift+Space. An empty selection with no key gives an empty label.
    void hotkeyTextOnTheReadyPage_data() {
        QTest::addColumn<QStringList>("modifiers");
        QTest::addColumn<std::optional<QString>>("key");
        QTest::addColumn<QString>("shown");
        QTest::newRow("control option k")
            << QStringList{"control", "option"} << std::optional<QString>("k") << "Ctrl+Alt+K";
        QTest::newRow("picked out of order")
            << QStringList{"shift", "command"} << std::optional<QString>("space") << "Super+Shift+Space";
        QTest::newRow("return") << QStringList{"control"} << std::optional<QString>("return") << "Ctrl+Enter";
        QTest::newRow("nothing") << QStringList{} << std::optional<QString>() << "";
    }
    void hotkeyTextOnTheReadyPage() {
        QFETCH(QStringList, modifiers);
        QFETCH(std::optional<QString>, key);
        QFETCH(QString, shown);
        // Only the label is checked, so the flag and the empty completion callback play no part
        // here.
        auto* page = m_rig->show(new ReadyPage(modifiers, key, false, [] {}));
        QCOMPARE(page->hotkeyLabel()->text(), shown);
    }

    // `reported` always holds the latest full selection sent to the callback, and `changes` counts
    // calls: adding de, adding en, removing de and removing xx make four.
    void languageSearchAndSelection() {
        QStringList reported;
        int changes = 0;
        auto* page = m_rig->show(new LanguagePage(
            {"xx"},
            [&](QStringList codes) {
                reported = codes;
                ++changes;
            },
            [] {}));
        // With an empty query the whole table of 72 chips is listed.
        QCOMPARE(page->listChips().size(), 72);
        // A code outside the table is shown as itself.
        QCOMPARE(names(page->selectedChips()), QStringList{"xx"});

        // Case does not matter; names and codes both match; table order stays.
        for (const QString& query : {QString("en"), QString("EN"), QString("eN")}) {
            // Filtering happens on setText without waiting, since the checks follow at once.
            page->searchField()->setText(query);
            const QStringList shown = names(page->listChips());
            QVERIFY2(shown.startsWith("English"), qPrintable(shown.join(',')));
            // Each of these names contains "en" somewhere, so matching is by substring and not by
            // prefix.
            QVERIFY(shown.contains("Slovenian") && shown.contains("Armenian") && shown.contains("Bengali"));
            QVERIFY(!shown.contains("Spanish") && !shown.contains("Polish"));
            QVERIFY(page->clearButton()->isVisible());
        }
        // A leading space is part of the query (it is not trimmed).
        page->searchField()->setText(" en");
        // No name or code contains " en", so the list is empty and the empty-state label takes its
        // place.
        QVERIFY(page->listChips().isEmpty());
        QVERIFY(page->emptyLabel()->isVisible());
        QCOMPARE(page->emptyLabel()->text(), QString("No languages found"));
        QCOMPARE(names(page->selectedChips()), QStringList{"xx"});  // independent of the search
        // Clearing empties the field, brings back all 72 chips and hides the clear button again.
        click(qobject_cast<QAbstractButton*>(page->clearButton()));
        QCOMPARE(page->searchField()->text(), QString());
        QCOMPARE(page->listChips().size(), 72);
        QVERIFY(!page->clearButton()->isVisible());

        // Tapping appends in tapping order; tapping a selected one removes it.
        click(page->listChip("de"));
        // Each tap appends to the end of the selection, so "xx" stays first.
        click(page->listChip("en"));
        QCOMPARE(reported, (QStringList{"xx", "de", "en"}));
        QVERIFY(page->listChip("de")->isSelected());
        click(page->listChip("de"));
        QCOMPARE(reported, (QStringList{"xx", "en"}));
        QVERIFY(!page->listChip("de")->isSelected());
        // The cross on a selected chip removes it (the row rebuilds after the click).
        click(page->selectedChip("xx"));
        QTRY_COMPARE(reported, QStringList{"en"});
        QTRY_COMPARE(names(page->selectedChips()), QStringList{"English"});
        QCOMPARE(changes, 4);
    }

    // Worked numbers: a term of 9000 plus a 2-character separator plus 499 new characters makes
    // 9501, one over the 9500 budget; 498 makes exactly 9500.
    void vocabularyBudgetDuplicatesAndBlanks() {
        QStringList reported;
        // 9000 characters used: 500 left, a separator and 498 for a new term.
        const QString big(9000, 'x');
        auto* page = m_rig->show(new VocabularyPage(
            {big}, [&](QStringList terms) { reported = terms; }, [] {}));
        QCOMPARE(page->continueButton()->text(), QString("Continue"));
        QCOMPARE(page->hint()->text(), QString("Tap a word to remove it."));
        QCOMPARE(page->counter()->text(), QString("9000 / 9500 chars"));
        // 9000 out of 9500 is already in the warning band, before anything is typed.
        QCOMPARE(page->counter()->colorRole(), ui::ColorRole::warning);

        // 499 characters would bring it to 9501: refused, Return does nothing.
        QTest::keyClicks(page->input(), QString(499, 'a'));
        QCOMPARE(page->counter()->text(), QString("9501 / 9500 chars"));
        QCOMPARE(page->counter()->colorRole(), ui::ColorRole::error);
        QVERIFY(!page->addButton()->isEnabled());
        // Return goes through the same check as the disabled button and sets no message.
        QTest::keyClick(page->input(), Qt::Key_Return);
        QCOMPARE(page->terms().size(), 1);
        QCOMPARE(page->error(), std::optional<QString>());
        // Asked anyway, the page says why.
        page->_add();
        QCOMPARE(page->error(), std::optional<QString>("Adding \"" + QString(499, 'a') +
                                                       "\" would exceed the 9500-character limit."));
        QCOMPARE(page->terms().size(), 1);
        QVERIFY(reported.isEmpty());

        // Exactly 9500 is accepted.
        QTest::keyClick(page->input(), Qt::Key_Backspace);
        QVERIFY(page->addButton()->isEnabled());
        // The message stays while typing; only adding or removing clears it.
        QVERIFY(page->error().has_value());
        // The callback receives the whole list with the existing term first and the new one
        // appended.
        QTest::keyClick(page->input(), Qt::Key_Return);
        QCOMPARE(reported, (QStringList{big, QString(498, 'a')}));
        QCOMPARE(page->counter()->text(), QString("9500 / 9500 chars"));
        QCOMPARE(page->counter()->colorRole(), ui::ColorRole::error);
        QCOMPARE(page->input()->text(), QString());
        QCOMPARE(page->error(), std::optional<QString>());
        // The field keeps at least one character of room, and nothing more fits.
        QCOMPARE(page->input()->maxLength(), 1);

        // Removing frees the budget; the remaining term is a duplicate in any case.
        click(page->findChildren<Chip*>("termChip").first());
        QTRY_COMPARE(reported, QStringList{QString(498, 'a')});
        // Surrounding spaces are trimmed and the comparison ignores case, so 498 'A' matches 498
        // 'a'. With 498 + 2 + 498 well inside the budget, the refusal can only come from the
        // duplicate.
        QTest::keyClicks(page->input(), "  " + QString(498, 'A') + " ");
        click(page->addButton());
        QCOMPARE(page->error(),
                 std::optional<QString>("\"" + QString(498, 'A') + "\" is already in your vocabulary."));
        QCOMPARE(page->terms(), QStringList{QString(498, 'a')});
        QCOMPARE(page->input()->text().trimmed(), QString(498, 'A'));  // the input keeps its text

        // Blank input: nothing to add.
        page->input()->setText("   ");
        QVERIFY(!page->addButton()->isEnabled());
        QTest::keyClick(page->input(), Qt::Key_Return);
        QCOMPARE(page->terms().size(), 1);
    }

    // With no terms the continue button offers to skip, and the hint invites a first entry.
    void vocabularyCounterAndButtonStartingEmpty() {
        auto* page = m_rig->show(new VocabularyPage(
            {}, [](QStringList) {}, [] {}));
        QCOMPARE(page->continueButton()->text(), QString("Maybe later"));
        QCOMPARE(page->hint()->text(), QString("Nothing added yet — try a name, a brand, or a domain term."));
        QCOMPARE(page->counter()->text(), QString("0 / 9500 chars"));
        QTest::keyClicks(page->input(), "Kelvn");
        QCOMPARE(page->counter()->text(), QString("5 / 9500 chars"));
        QCOMPARE(page->counter()->colorRole(), ui::ColorRole::secondaryText);
        // A character outside the basic plane counts two.
        page->input()->setText("😀");
        QCOMPARE(page->counter()->text(), QString("2 / 9500 chars"));
        // The first term added turns "Maybe later" into "Continue".
        QTest::keyClick(page->input(), Qt::Key_Return);
        QCOMPARE(page->continueButton()->text(), QString("Continue"));
    }

    // Arguments: hold mode on with its callback, auto-enter off with its callback, then the
    // completion callback. The optionals stay empty until a callback fires.
    void toggleModeGreysOutAutoEnterButKeepsIt() {
        std::optional<bool> hold;
        std::optional<bool> enter;
        auto* page = m_rig->show(new RecordingModePage(
            true, [&](bool v) { hold = v; }, false, [&](bool v) { enter = v; }, [] {}));
        QVERIFY(page->holdCard()->isSelected() && page->holdCard()->isDefault());
        QVERIFY(!page->toggleCard()->isSelected() && !page->toggleCard()->isDefault());
        QCOMPARE(page->enterDescription()->text(), QString("Leaves the cursor where the dictation ends."));
        // Turning the switch on reports true and changes the description to say what Enter will
        // do.
        click(page->enterSwitch());
        QCOMPARE(enter, std::optional<bool>(true));
        QCOMPARE(page->enterDescription()->text(), QString("Submits chat/search forms automatically."));

        // Toggle mode greys the enter switch out and fades its row to 0.45, but the switch keeps
        // its checked value.
        QTest::mouseClick(page->toggleCard(), Qt::LeftButton);
        QCOMPARE(hold, std::optional<bool>(false));
        QVERIFY(page->toggleCard()->isSelected() && !page->holdCard()->isSelected());
        QVERIFY(!page->enterSwitch()->isEnabled());
        QVERIFY(page->enterSwitch()->isChecked());
        auto* fade = static_cast<QGraphicsOpacityEffect*>(page->enterRow()->graphicsEffect());
        QCOMPARE(fade->opacity(), 0.45);
        // A disabled switch changes nothing.
        click(page->enterSwitch());
        QCOMPARE(enter, std::optional<bool>(true));

        // Back in hold mode, the row is fully opaque and the switch works again.
        QTest::mouseClick(page->holdCard(), Qt::LeftButton);
        QCOMPARE(hold, std::optional<bool>(true));
        QCOMPARE(fade->opacity(), 1.0);
        QVERIFY(page->enterSwitch()->isEnabled());
    }

    // The recorder factory reads `device` through a reference, but the path never changes; only
    // the file behind it appears later.
    void permissionsGateContinue() {
        m_keyboard->trusted = false;
        int nexts = 0;
        const QString missing = m_dir.filePath("no-device");
        QString device = missing;
        auto* page = m_rig->show(new PermissionsPage(
            [&] { ++nexts; }, [&device] { return std::make_unique<FileAudioRecorder>(device); }));
        // The first permission check runs asynchronously; state is read only once it has finished.
        QTRY_VERIFY(!page->isChecking());
        QCOMPARE(page->continueButton()->text(), QString("Grant Permissions to Continue"));
        QVERIFY(!page->continueButton()->isEnabled());
        QVERIFY(page->accessibilityCard()->actionButton()->isVisible());
        click(page->continueButton());
        QCOMPARE(nexts, 0);

        // "Open Settings" asks the host, then looks again after the pause.
        page->recheckDelayMs = 50;
        m_keyboard->trusted = true;
        click(page->accessibilityCard()->actionButton());
        // FakePlatform counts each request to open the settings.
        QTRY_COMPARE(m_keyboard->settingsOpened, 1);
        QTRY_VERIFY(page->hasAccessibility());
        QVERIFY(!page->hasMicrophone());
        QVERIFY(!page->accessibilityCard()->actionButton()->isVisible());

        // No microphone at all: the page says so and the set-up goes on without it.
        QVERIFY(page->microphoneMissing());
        // A missing device does not block: the continue button stays enabled and says it goes on
        // without a microphone.
        QVERIFY(page->microphoneCard()->description().startsWith("No microphone found"));
        QCOMPARE(page->continueButton()->text(), QString("Continue without Microphone"));
        QVERIFY(page->continueButton()->isEnabled());
        screenshots::save(page, "onboarding_1_permissions_no_microphone_light");
        click(page->continueButton());
        QCOMPARE(nexts, 1);
        nexts = 0;

        // The recorder was made when the page was; a device that appears counts at "Check Again".
        QFile::copy(m_microphone, missing);
        // Copying the readable file to the missing path makes the device present for this recheck.
        click(page->checkAgainButton());
        QTRY_VERIFY(page->hasMicrophone());
        QCOMPARE(page->microphoneCard()->description(), QString("Required to hear your voice"));
        QCOMPARE(page->continueButton()->text(), QString("Continue"));
        click(page->continueButton());
        QCOMPARE(nexts, 1);
    }

    // Arguments: preset modifiers, no key, the host cannot report Fn, callbacks for modifiers, key
    // and completion, and the rig's controller for test mode. Once test mode is active, the host
    // monitor watches the preset pair.
    void hotkeyChipsDriveTheHostMonitor() {
        QStringList modifiers{"control", "option"};
        std::optional<QString> key;
        auto* page = m_rig->show(new HotkeyPage(
            modifiers, key, false, [&](QStringList m) { modifiers = m; },
            [&](std::optional<QString> k) { key = k; }, [] {}, *m_rig->controller));
        QTRY_VERIFY(page->testModeActive());
        QVERIFY(!page->modifierChip("fn"));  // the host here cannot see Fn
        QCOMPARE(page->detectionHint()->text(), QString("Try pressing your hotkey"));
        QCOMPARE(m_rig->host->hotkeys().targetModifiers, host::modifier::control | host::modifier::option);
        QVERIFY(m_rig->host->hotkeys().isMonitoring());
        QCOMPARE(page->modifierChip("option")->text(), QString("Alt"));
        QCOMPARE(page->keyChip(QString("space"))->text(), QString("Space"));
        QCOMPARE(page->keyChip(std::nullopt)->text(), QString("None"));
        QCOMPARE(page->findChildren<Chip*>().size(), 4 + 42);

        // The monitor follows every tap; the order of tapping is kept.
        click(page->modifierChip("control"));
        click(page->modifierChip("shift"));
        click(page->modifierChip("control"));
        click(page->keyChip(QString("k")));
        QCOMPARE(modifiers, (QStringList{"option", "shift", "control"}));
        QCOMPARE(key, std::optional<QString>("k"));
        QCOMPARE(page->displayLabel()->text(), QString("Ctrl+Alt+Shift+K"));
        // Host updates are asynchronous, so the host's state is read only after every pending call
        // has finished.
        QTRY_COMPARE(page->pendingHostCalls(), 0);
        QCOMPARE(m_rig->host->hotkeys().targetModifiers,
                 host::modifier::control | host::modifier::option | host::modifier::shift);
        QCOMPARE(m_rig->host->hotkeys().targetKeyCode, std::optional<host::KeyCode>(40));
        QVERIFY(m_rig->host->hotkeys().isMonitoring());

        // A press lights the box, without starting a dictation.
        m_keyboard->setModifiers(host::modifier::control | host::modifier::option | host::modifier::shift);
        m_keyboard->keyDown(40, host::modifier::control | host::modifier::option | host::modifier::shift);
        QTRY_VERIFY(page->hotkeyDetected());
        QCOMPARE(page->displayLabel()->text(), QString("Ctrl+Alt+Shift+K"));
        QVERIFY(page->findChild<QWidget*>("detectedCheck")->isVisible());
        QCOMPARE(page->detectionHint()->text(), QString("Hotkey detected!"));
        QVERIFY(page->modifierChip("shift")->isSelected());
        // The detected state clears itself within three seconds, and test mode never starts a
        // dictation.
        QTRY_VERIFY_WITH_TIMEOUT(!page->hotkeyDetected(), 3000);
        QVERIFY(!m_rig->controller->isStarting() && !m_rig->controller->isRecording());

        // Key "None" clears the key; modifiers alone stay valid. Nothing at all cannot go on.
        click(page->keyChip(std::nullopt));
        QCOMPARE(key, std::optional<QString>());
        QVERIFY(page->continueButton()->isEnabled());
        // Removing all three leaves nothing selected, so continue turns off and the detection hint
        // goes blank.
        for (const QString& m : QStringList{"option", "shift", "control"}) click(page->modifierChip(m));
        QCOMPARE(modifiers, QStringList{});
        QCOMPARE(page->displayLabel()->text(), QString("Select below"));
        QVERIFY(!page->continueButton()->isEnabled());
        QCOMPARE(page->detectionHint()->text(), QString());
    }

    // The third argument true lets the host see Fn, so its chip is offered; advice about Fn shows
    // whenever Fn is in the selection.
    void fnChipWhereTheHostSeesFn() {
        QStringList modifiers{"fn"};
        auto* page = m_rig->show(new HotkeyPage(
            modifiers, std::nullopt, true, [&](QStringList m) { modifiers = m; },
            [](std::optional<QString>) {}, [] {}, *m_rig->controller));
        QCOMPARE(page->modifierChip("fn")->text(), QString("Fn"));
        QCOMPARE(page->displayLabel()->text(), QString("Fn"));
        QVERIFY(page->fnAdvice()->isVisible());
        click(page->modifierChip("fn"));
        QVERIFY(!page->fnAdvice()->isVisible());
        click(page->modifierChip("command"));
        // Fn added back after command lands at the end of the list.
        click(page->modifierChip("fn"));
        QCOMPARE(modifiers, (QStringList{"command", "fn"}));
        QVERIFY(page->fnAdvice()->isVisible());
    }

    // Reaching the page saves the hotkey as a comma-joined string and hold mode as "true"/"false"
    // text in the rig's store.
    void testPageTextAndClear() {
        int backs = 0;
        auto* page = m_rig->show(new HotkeyTestPage(
            {"control", "option"}, std::nullopt, true, *m_rig->controller, [] {}, [&] { ++backs; }));
        QTRY_VERIFY(page->isSetUp());
        // Reaching the page stores the hotkey and hold mode.
        QCOMPARE(m_rig->store.value("hotkey_modifiers"), std::optional<QString>("control,option"));
        QCOMPARE(m_rig->store.value("hotkey_hold_mode"), std::optional<QString>("true"));
        QTRY_VERIFY(page->field()->hasFocus());
        QCOMPARE(page->title()->text(), QString("Try It Out"));
        QCOMPARE(page->line()->text(), QString("Click the text field, hold Ctrl+Alt, and speak"));
        QCOMPARE(page->status()->text(), QString("Press Ctrl+Alt to start"));
        QCOMPARE(page->continueButton()->text(), QString("Skip Test"));
        QVERIFY(!page->clearButton()->isVisible());

        // Typing by hand counts; deleting keeps it until "Clear Text".
        QTest::keyClicks(page->field(), "hi");
        QCOMPARE(page->title()->text(), QString("It works!"));
        QCOMPARE(page->continueButton()->text(), QString("Continue"));
        QVERIFY(!page->changeHotkeyButton()->isVisible());
        QTest::keyClick(page->field(), Qt::Key_Backspace);
        QTest::keyClick(page->field(), Qt::Key_Backspace);
        QCOMPARE(page->title()->text(), QString("It works!"));
        // Only whitespace is left, yet the title stays at success until Clear Text is pressed.
        QTest::keyClicks(page->field(), "   ");
        click(page->clearButton());
        QCOMPARE(page->field()->toPlainText(), QString());
        QCOMPARE(page->title()->text(), QString("Try It Out"));
        // After clearing, the change-hotkey button returns and calls the back callback.
        QVERIFY(page->changeHotkeyButton()->isVisible());
        click(page->changeHotkeyButton());
        QCOMPARE(backs, 1);
    }

    // Where the hotkeys need a desktop add-on (GNOME's shell extension), the test
    // page offers it; one click switches it on and says what is left to do.
    void testPageOffersTheDesktopExtension() {
        // The plain platform needs no extension, so the button must stay hidden.
        auto* plain = m_rig->show(new HotkeyTestPage(
            {"control", "option"}, std::nullopt, true, *m_rig->controller, [] {}, [] {}));
        QTRY_VERIFY(plain->isSetUp());
        // A short wait gives the button time to appear if it were going to, so a late showing
        // would still fail the check.
        QTest::qWait(50);
        QVERIFY(!plain->enableExtensionButton()->isVisible());
        // The old rig goes before a new one is built from a copy of the keyboard's platform.
        m_rig.reset();

        host::HostPlatform platform = m_keyboard->platform();
        int enabled = 0;
        // The extension counts as needed until it has been enabled once, and enabling returns the
        // text the page shows as its hint.
        platform.desktopExtensionNeeded = [&enabled] { return enabled == 0; };
        platform.enableDesktopExtension = [&enabled] {
            ++enabled;
            return QStringLiteral("Log out and back in once.");
        };
        m_rig = std::make_unique<OnboardingRig>(platform);
        auto* page = m_rig->show(new HotkeyTestPage(
            {"control", "option"}, std::nullopt, true, *m_rig->controller, [] {}, [] {}));
        QTRY_VERIFY(page->enableExtensionButton()->isVisible());
        click(page->enableExtensionButton());
        QTRY_COMPARE(page->sessionHint()->text(), QString("Log out and back in once."));
        QVERIFY(!page->enableExtensionButton()->isVisible());
        // A single click enables it exactly once, and the button then hides.
        QCOMPARE(enabled, 1);
    }

    // Navigation and completion of the screen itself.
    void navigationBounds() {
        // Page 0 has no back button and offers skip; going back from page 0 stays there.
        OnboardingScreen* screen = m_rig->showScreen();
        QCOMPARE(screen->currentPage(), 0);
        QVERIFY(!screen->backButton()->isVisible());
        QVERIFY(screen->skipButton()->isVisible());
        screen->_previousPage();
        QCOMPARE(screen->currentPage(), 0);
        // Page 7 is the last page: back is shown, skip is hidden, and going forward stays put
        // without completing.
        QVERIFY(goTo(screen, 7));
        QVERIFY(screen->backButton()->isVisible());
        QVERIFY(!screen->skipButton()->isVisible());
        screen->_nextPage();
        QCOMPARE(screen->currentPage(), 7);
        QCOMPARE(screen->currentPageWidget()->objectName(), QString("readyPage"));
        // Only the page on screen is alive.
        QTRY_COMPARE(
            screen->findChildren<WelcomePage*>().size() + screen->findChildren<VocabularyPage*>().size(), 0);
        QCOMPARE(m_rig->completions, 0);
    }

    // With the store set to fail, skipping stays on page 0 and writes nothing; once the failure is
    // removed, the same skip completes and stores "true".
    void completionThatFailsStaysAndCanBeRepeated() {
        OnboardingScreen* screen = m_rig->showScreen();
        m_rig->store.setFailure(QString("locked"));
        screen->_skip();
        QTRY_VERIFY(!screen->isCompleting());
        QCOMPARE(m_rig->completions, 0);
        QCOMPARE(screen->currentPage(), 0);
        QVERIFY(m_rig->store.keys().isEmpty());
        m_rig->store.setFailure(std::nullopt);
        click(screen->skipButton());
        QTRY_COMPARE(m_rig->completions, 1);
        QCOMPARE(m_rig->store.value("onboarding_complete"), std::optional<QString>("true"));
    }

    // The page's own chips are used, so the hotkey held by the screen changes just as it would for
    // a user.
    void anEmptyHotkeyIsNeverStored() {
        OnboardingScreen* screen = m_rig->showScreen();
        QVERIFY(goTo(screen, OnboardingScreen::hotkey));
        auto* page = qobject_cast<HotkeyPage*>(screen->currentPageWidget());
        click(page->modifierChip("control"));
        click(page->modifierChip("option"));
        QVERIFY(goTo(screen, OnboardingScreen::language));
        click(screen->skipButton());
        // Skip leads back to where a hotkey is chosen instead of storing none.
        QTRY_COMPARE(screen->currentPage(), int(OnboardingScreen::hotkey));
        QTest::qWait(50);
        QCOMPARE(m_rig->completions, 0);
        QVERIFY(!m_rig->store.value("onboarding_complete"));
    }

    // Each page is captured once in each theme.
    void screenshotsOfEveryPage_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshotsOfEveryPage() {
        QFETCH(bool, dark);
        screenshots::setDark(dark);
        OnboardingScreen* screen = m_rig->showScreen(false, m_microphone);
        const QStringList names{"welcome",        "permissions", "language",   "hotkey",
                                "recording_mode", "hotkey_test", "vocabulary", "ready"};
        for (int i = 0; i < OnboardingScreen::_totalPages; ++i) {
            QVERIFY(goTo(screen, i));
            // Permissions and the hotkey test page run asynchronous checks at start-up, so they
            // get a longer wait before capture.
            QTest::qWait(i == OnboardingScreen::permissions || i == OnboardingScreen::hotkeyTest ? 300 : 30);
            const QImage image = screenshots::save(
                screen, QString("onboarding_%1_%2").arg(i).arg(names[i]) + (dark ? "_dark" : "_light"));
            // The top of the screen is the gradient's start.
            const QColor top = image.pixelColor(2, 2);
            // Top-left pixel: white in light theme, the dark gradient start colour in dark theme.
            QCOMPARE(top, dark ? QColor(0x2D, 0x2D, 0x2D) : QColor(Qt::white));
            // Lists visible text that needs a symbol font; any entry fails with the page name and
            // the texts.
            const QStringList symbols = window_fit::symbolFontText(screen);
            QVERIFY2(symbols.isEmpty(),
                     qPrintable(names[i] + " needs a symbol font:\n  " + symbols.join("\n  ")));
        }
    }
};

QTEST_MAIN(TestOnboardingPages)
#include "test_onboarding_pages.moc"
