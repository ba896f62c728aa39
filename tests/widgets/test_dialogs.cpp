// The shared dialogs in a real window under Xvfb, driven with QTest keys and
// clicks: the mode picker, the vocabulary editor (on a real session controller
// with the in-memory store) and the mode card; plus the language table and
// the vocabulary budget they share with other screens.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/global/languages.h"
#include "app/global/vocabulary_budget.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/dictation_service.h"
#include "app/widgets/alert.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/mode_card.h"
#include "app/widgets/mode_picker_dialog.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "app/widgets/toast.h"
#include "app/widgets/vocabulary_editor.h"
#include "tests/support/coro_wait.h"
#include "tests/support/memory_secure_store.h"
#include "tests/support/screenshots.h"

// Registers std::optional<QString> with the meta-type system so it can be a test-data column in
// the picker tests and be read back with QFETCH.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Timeout in milliseconds for the QTRY_..._WITH_TIMEOUT checks that wait for sheets to answer or
// toasts to expire.
constexpr int kWait = 5000;

using PickOutcome = std::optional<std::optional<ModePickerResult>>;

// The outer optional of PickOutcome is set only when this task finishes, so tests wait on
// has_value(); the inner one is empty when the picker was dismissed. Each test keeps the returned
// task in a local while it drives the dialog.
QCoro::Task<> pickInto(QWidget* context, std::optional<QString> current, QList<PostProcessMode> modes,
                       PickOutcome* out) {
    *out =
        co_await ModePickerDialog::show(context, std::move(current), ui::isDark(context), std::move(modes));
}

QCoro::Task<> editInto(QWidget* context, std::function<void()> onSaved, bool showTerms,
                       DictationService* service, bool* closed) {
    // closed is set once show completes, whatever the user did, so it only marks that the editor
    // went away; what was saved is checked through onSaved and the service.
    co_await VocabularyEditorDialog::show(context, std::move(onSaved), showTerms, service);
    *closed = true;
}

// Cancel answers Alert::rejected and Open Settings answers 7, so the tests can tell which action
// produced the answer; Return is shown to give 7 as well.
QCoro::Task<> answerInto(QWidget* context, int* out) {
    const QList<Alert::Action> actions = {
        {QStringLiteral("Cancel"), Alert::rejected, FilledButton::Style::secondary},
        {QStringLiteral("Open Settings"), 7, FilledButton::Style::primary}};
    *out = co_await Alert::message(context, QStringLiteral("Microphone"),
                                   QStringLiteral("Quillon needs the microphone to hear you."), actions);
}

// The label is set to the name as well, so the row text the tests compare is the name either way.
PostProcessMode mode(const QString& id, const QString& name, const QString& color) {
    PostProcessMode m;
    m.id = id;
    m.name = name;
    m.colorHex = color;
    m.displayLabel = name;
    return m;
}

// In the picker these become rows 1 to 3, after Raw dictation at row 0. The colours cover one
// value with a hash, one without, and one unreadable value, and the last name is longer than a
// row.
const QList<PostProcessMode> kModes = {
    mode("de", "Translate to German", "#FF3B30"),
    mode("mail", "Polished email", "34C759"),
    mode("sum", "Meeting summary with a name far too long for one line of the list", "not a colour"),
};

// Types like a keyboard, one key event per character (emoji included,
// which QTest::keyClicks cannot send).
void type(QWidget* widget, const QString& text) {
    // toUcs4 gives one value per code point, so an emoji is a single entry here; fromUcs4 turns it
    // back into a two-unit surrogate pair for the event text.
    const QList<uint> points = text.toUcs4();
    for (const uint point : points) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&point), 1);
        // The event carries only text, with key code 0, like a typed character.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, character);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, character);
        QApplication::sendEvent(widget, &release);
    }
}

// Terms of 947 characters: each costs 949, ten of them 9490.
QStringList termsUsing9490() {
    // Worked: i from 0 to 8 gives 946 copies of a letter plus one digit, 947 characters; i = 9
    // gives 948 + 1 = 949. Nine terms of 947 (8523), one of 949 and nine separators (18) add up to
    // 9490.
    QStringList terms;
    // Nine terms of 947, one of 949, and nine separators of 2.
    for (int i = 0; i < 10; ++i) terms << QString(i == 9 ? 948 : 946, QChar('a' + i)) + QString::number(i);
    return terms;
}

}  // namespace

class TestDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    // One in-memory store backs both the auth service and the dictation service, so storedTerms
    // reads what the dictation service wrote under context_terms.
    std::unique_ptr<MemorySecureStore> m_store;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<DesktopPreferencesSyncService> m_sync;
    std::unique_ptr<DictationService> m_dictation;
    // Counts the editor's onSaved callbacks; init resets it for each test.
    int m_saved = 0;

    // The newest alert open on the test window, or null when none is; tests use it to see whether
    // a sheet has closed.
    Alert* openAlert() const {
        const QList<Alert*> open = Alert::openAlerts(m_window.get());
        return open.isEmpty() ? nullptr : open.last();
    }

    // Rows hidden by the search filter are left out, so the count is what the user sees.
    QList<QAbstractButton*> modeRows() const {
        QList<QAbstractButton*> rows;
        for (auto* row : openAlert()->findChildren<QAbstractButton*>("modeRow")) {
            if (!row->isHidden()) rows << row;
        }
        return rows;
    }

    // Finds a sheet button by its visible text; returns null if no button has that text.
    QAbstractButton* action(const QString& text) const {
        for (auto* button : openAlert()->findChildren<FilledButton*>()) {
            if (button->text() == text) return button;
        }
        return nullptr;
    }

    // Each of these helpers reaches the editor through openAlert, so it is only called while the
    // vocabulary sheet is open.
    VocabularyEditorDialog* editor() const { return openAlert()->findChild<VocabularyEditorDialog*>(); }
    QString counter() const { return editor()->findChild<TextLabel*>("vocabularyCounter")->text(); }
    ui::ColorRole counterRole() const {
        return editor()->findChild<TextLabel*>("vocabularyCounter")->colorRole();
    }
    QString errorShown() const { return editor()->findChild<TextLabel*>("vocabularyError")->text(); }
    std::optional<QString> storedTerms() const { return m_store->value("context_terms"); }

    // Stores the terms through the service before a dialog opens, so the editor's chips and
    // counter start from them; the run's value must be true.
    void useTerms(const QStringList& terms) {
        QVERIFY(testing::run(m_dictation->setContextTerms(terms)).value);
    }

private slots:
    void init() {
        // Each test starts in the light theme, and the services below are rebuilt, so terms stored
        // by one test never reach the next.
        screenshots::setDark(false);
        m_window = std::make_unique<QWidget>();
        m_window->resize(480, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // No window manager here: the window takes the focus itself.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_store = std::make_unique<MemorySecureStore>();
        AuthServiceSetup authSetup;
        authSetup.store = m_store.get();
        m_auth = std::make_unique<AuthService>(std::move(authSetup));
        m_sync = std::make_unique<DesktopPreferencesSyncService>(QStringLiteral("http://127.0.0.1:9"));
        DictationServiceSetup setup;
        setup.storage = m_store.get();
        setup.auth = m_auth.get();
        setup.preferencesSync = m_sync.get();
        m_dictation = std::make_unique<DictationService>(std::move(setup));
        m_saved = 0;
    }

    // The window goes first, taking any open sheet with it. The short wait lets the resulting
    // queued events run while the dictation service the editors were given still exists.
    void cleanup() {
        m_window.reset();
        QTest::qWait(20);
        m_dictation.reset();
    }

    // ---- shared tables ----

    void languageTableIsTheSeventyTwoInDisplayOrder() {
        // Checks the size, that no code repeats, a few fixed positions, and that languageName
        // falls back to the code itself for an unknown code such as "xx".
        const auto& table = supportedLanguages();
        QCOMPARE(table.size(), 72);
        QSet<QString> codes;
        for (const auto& language : table) codes.insert(language.code);
        QCOMPARE(codes.size(), 72);
        QCOMPARE(table.first().code, QString("en"));
        QCOMPARE(table.at(11).name, QString("Korean"));
        QCOMPARE(table.last().name, QString("Mongolian"));
        QCOMPARE(languageName("sl"), QString("Slovenian"));
        QCOMPARE(languageName("xx"), QString("xx"));
    }

    // Rule: each term costs its UTF-16 length and each gap between terms costs 2. "café" is 4
    // units because é is in the basic plane, the emoji is a surrogate pair of 2, and two empty
    // terms cost only their one separator.
    void budgetCountsUtf16UnitsPlusTwoBetweenTerms_data() {
        QTest::addColumn<QStringList>("terms");
        QTest::addColumn<int>("used");
        QTest::newRow("none") << QStringList{} << 0;
        QTest::newRow("one 7-letter word counts 7") << QStringList{"Orvanta"} << 7;
        QTest::newRow("two: one separator") << QStringList{"Orvanta", "Kelvane"} << 7 + 2 + 7;
        QTest::newRow("three: two separators") << QStringList{"Orvanta", "Kelvane", "x"} << 7 + 2 + 7 + 2 + 1;
        QTest::newRow("accented, basic plane") << QStringList{"café"} << 4;
        QTest::newRow("emoji outside the basic plane") << QStringList{"😀"} << 2;
        QTest::newRow("empty terms keep their separator") << QStringList{"", ""} << 2;
    }
    void budgetCountsUtf16UnitsPlusTwoBetweenTerms() {
        QFETCH(QStringList, terms);
        QFETCH(int, used);
        QCOMPARE(sonioxContextCharsUsed(terms), used);
    }

    // ---- the dialog sheet ----

    // A sheet whose window goes away unanswered answers "rejected" to whoever
    // waits on it, once, after it is gone.
    void sheetClosedWithItsWindowAnswersRejected() {
        // A window of its own, so it can be destroyed while the sheet waits without touching
        // m_window.
        auto window = std::make_unique<QWidget>();
        window->resize(400, 300);
        window->show();
        int answer = -1;
        auto task = answerInto(window.get(), &answer);
        QTRY_VERIFY(window->findChild<Alert*>());
        window.reset();
        // Still -1 right after the window is destroyed, because the answer arrives later and not
        // during destruction.
        QCOMPARE(answer, -1);
        QTRY_COMPARE_WITH_TIMEOUT(answer, int(Alert::rejected), kWait);
    }

    // The sheet is modal for its window: a click outside closes it and never
    // reaches the screen underneath.
    void sheetAnswersWithTheActionTaken_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("primary action") << "primary" << 7;
        QTest::newRow("return takes the default") << "return" << 7;
        QTest::newRow("cancel") << "cancel" << int(Alert::rejected);
        QTest::newRow("escape") << "escape" << int(Alert::rejected);
        QTest::newRow("click outside") << "outside" << int(Alert::rejected);
    }
    void sheetAnswersWithTheActionTaken() {
        QFETCH(QString, how);
        QFETCH(int, result);
        // The button sits at the window's top-left corner, near the point clicked in the outside
        // case, so a click leaking through the sheet would be counted.
        auto* underneath = new QPushButton("Underneath", m_window.get());
        underneath->setGeometry(0, 0, 120, 30);
        underneath->show();
        QSignalSpy clicked(underneath, &QPushButton::clicked);
        int answer = -1;
        auto task = answerInto(m_window.get(), &answer);
        QVERIFY(openAlert());
        if (how == "primary") QTest::mouseClick(action("Open Settings"), Qt::LeftButton);
        // Return goes to whatever has focus in the sheet and takes the default action, which
        // answers 7 here.
        if (how == "return") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        if (how == "cancel") QTest::mouseClick(action("Cancel"), Qt::LeftButton);
        if (how == "escape") QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        if (how == "outside") QTest::mouseClick(openAlert(), Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_COMPARE_WITH_TIMEOUT(answer, result, kWait);
        // Nothing that closed the sheet reached the button beneath, the outside click included.
        QCOMPARE(clicked.count(), 0);
        QTRY_VERIFY(!openAlert());
        // Closed, the screen takes clicks again.
        QTest::mouseClick(underneath, Qt::LeftButton);
        QCOMPARE(clicked.count(), 1);
    }

    void toastShowsThenGoesAway() {
        // QPointer becomes null once the toast is deleted, which is how these checks see it go
        // away.
        QPointer<Toast> toast = Toast::show(m_window.get(), "Copied", 150);
        QVERIFY(toast && toast->isVisible());
        QVERIFY(toast->geometry().bottom() < m_window->height());
        // The fill is sampled 8 pixels in from the toast's left edge, measured from its centre, so
        // the point lands on the background and not the text.
        const QImage image = screenshots::save(m_window.get(), "toast-light");
        // Dark on a light window (left of the text).
        const QColor fill = screenshots::centreColor(toast, image, QPoint(-toast->width() / 2 + 8, 0));
        QVERIFY2(fill.lightness() < 90, qPrintable(fill.name()));
        // Dark over a dark window too, never a light patch.
        screenshots::setDark(true);
        QPointer<Toast> inDark = Toast::show(m_window.get(), "Copied", 150);
        const QImage darkImage = screenshots::save(m_window.get(), "toast-dark");
        const QColor darkFill =
            screenshots::centreColor(inDark, darkImage, QPoint(-inDark->width() / 2 + 8, 0));
        screenshots::setDark(false);
        QVERIFY2(darkFill.lightness() < 90, qPrintable(darkFill.name()));
        QTRY_VERIFY_WITH_TIMEOUT(!inDark, kWait);
        // A newer one replaces it.
        QPointer<Toast> newer = Toast::show(m_window.get(), "Saved", 150);
        QTRY_VERIFY(!toast);
        QTRY_VERIFY_WITH_TIMEOUT(!newer, kWait);
    }

    // ---- mode picker ----

    void pickerMarksTheCurrentChoiceAndReturnsThePick_data() {
        // picked is the id the picker returns, which is empty for Raw dictation.
        QTest::addColumn<std::optional<QString>>("current");
        QTest::addColumn<int>("markedRow");  // -1: none
        QTest::addColumn<int>("clickRow");
        QTest::addColumn<std::optional<QString>>("picked");
        // Row 0 is Raw dictation and rows 1 to 3 follow kModes, so "mail" marks row 2 and clicking
        // row 3 picks "sum".
        QTest::newRow("a mode, pick another")
            << std::optional<QString>("mail") << 2 << 3 << std::optional<QString>("sum");
        QTest::newRow("raw, pick raw again")
            << std::optional<QString>() << 0 << 0 << std::optional<QString>();
        QTest::newRow("raw, pick a mode")
            << std::optional<QString>() << 0 << 1 << std::optional<QString>("de");
        // An id that is not in the list marks no row at all, not even Raw dictation, yet clicking
        // row 0 still returns an empty id.
        QTest::newRow("unknown current marks nothing")
            << std::optional<QString>("gone") << -1 << 0 << std::optional<QString>();
    }
    void pickerMarksTheCurrentChoiceAndReturnsThePick() {
        QFETCH(std::optional<QString>, current);
        QFETCH(int, markedRow);
        QFETCH(int, clickRow);
        QFETCH(std::optional<QString>, picked);
        PickOutcome outcome;
        auto task = pickInto(m_window.get(), current, kModes, &outcome);
        QVERIFY(openAlert());
        const auto rows = modeRows();
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.first()->text(), QString("Raw dictation"));
        // Only the marked row has its selected property set; with markedRow -1, none does.
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows.at(i)->property("selected").toBool(), i == markedRow);
        // The search field has the focus from the start.
        QCOMPARE(QApplication::focusWidget(), openAlert()->findChild<QLineEdit*>("modeSearch"));

        QTest::mouseClick(rows.at(clickRow), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), kWait);
        // The outer value means the task finished; the inner value means a row was clicked rather
        // than the sheet being dismissed.
        QVERIFY(outcome->has_value());
        QCOMPARE((*outcome)->pickedModeId, picked);
        QTRY_VERIFY(!openAlert());
    }

    void pickerDismissedGivesNoResult_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("click outside") << "outside";
    }
    void pickerDismissedGivesNoResult() {
        QFETCH(QString, how);
        PickOutcome outcome;
        auto task = pickInto(m_window.get(), QString("mail"), kModes, &outcome);
        Alert* alert = openAlert();
        QVERIFY(alert);
        if (how == "cancel") {
            QTest::mouseClick(action("Cancel"), Qt::LeftButton);
        } else if (how == "escape") {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            // The barrier at the window's corner, outside the sheet.
            QTest::mouseClick(alert, Qt::LeftButton, {}, QPoint(6, 6));
        }
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), kWait);
        // Every way of dismissing finishes the task with an empty result, unlike picking Raw
        // dictation, which gives a result with no id.
        QVERIFY(!outcome->has_value());
    }

    void pickerSearchFiltersByNameAndKeepsRawDictation() {
        PickOutcome outcome;
        auto task = pickInto(m_window.get(), std::nullopt, kModes, &outcome);
        QLineEdit* search = openAlert()->findChild<QLineEdit*>("modeSearch");
        auto* noMatch = openAlert()->findChild<TextLabel*>("noModeMatch");

        // Whitespace alone filters nothing: all four rows stay and the no-match label stays
        // hidden.
        QTest::keyClicks(search, "   ");
        QTRY_COMPARE(modeRows().size(), 4);
        QVERIFY(noMatch->isHidden());

        search->clear();
        // The query is trimmed and matched without regard to case, so " EMA" leaves Raw dictation
        // and Polished email.
        QTest::keyClicks(search, " EMA");
        QTRY_COMPARE(modeRows().size(), 2);
        QCOMPARE(modeRows().at(1)->text(), QString("Polished email"));

        search->clear();
        // Raw dictation is never filtered out, and the no-match message quotes the text as typed,
        // trailing space included.
        QTest::keyClicks(search, "zzz ");
        QTRY_COMPARE(modeRows().size(), 1);
        QCOMPARE(modeRows().first()->text(), QString("Raw dictation"));
        QVERIFY(!noMatch->isHidden());
        QCOMPARE(noMatch->text(), QString("No mode matches \"zzz \"."));

        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            search->clear();
            // The short wait lets the cleared filter and the theme change repaint before the grab.
            QTest::qWait(50);
            const QImage image =
                screenshots::save(m_window.get(), dark ? "mode-picker-dark" : "mode-picker-light");
            // The raw row is the current choice: tinted with the accent.
            const QColor tint = screenshots::centreColor(modeRows().first(), image, QPoint(-40, -10));
            QVERIFY2(tint.blue() > tint.red() + 20, qPrintable(tint.name()));
        }
        // Escape dismisses the picker so its task ends before cleanup.
        QTest::keyClick(search, Qt::Key_Escape);
        QTRY_VERIFY(outcome.has_value());
    }

    void modeColourRule_data() {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("hash, six digits") << "#FF3B30" << QColor(0xFF, 0x3B, 0x30);
        QTest::newRow("no hash, spaces") << "  34c759 " << QColor(0x34, 0xC7, 0x59);
        QTest::newRow("eight digits are ARGB") << "#80FF0000" << QColor(0xFF, 0, 0, 0x80);
        // Worked: "#FFF" is read as the number 0xFFF in ARGB order, giving alpha 0, red 0, green
        // 0x0F and blue 0xFF, not white.
        QTest::newRow("three digits read as a number") << "#FFF" << QColor::fromRgba(0x00000FFF);
        // Unreadable text, an empty string and a leading sign all fall back to the same fixed
        // colour, which the unreadable entry in kModes also gets.
        QTest::newRow("unreadable") << "not a colour" << QColor(0x3F, 0x51, 0xB5);
        QTest::newRow("empty") << "" << QColor(0x3F, 0x51, 0xB5);
        QTest::newRow("sign is not a digit") << "-12345" << QColor(0x3F, 0x51, 0xB5);
    }
    void modeColourRule() {
        QFETCH(QString, hex);
        QFETCH(QColor, colour);
        // Compared as rgba so that alpha counts too, which the eight-digit row needs.
        QCOMPARE(ui::parseColorHex(hex).rgba(), colour.rgba());
    }

    // ---- vocabulary editor ----

    void addingAWordStoresItAndCloses() {
        bool closed = false;
        auto task = editInto(
            m_window.get(), [this] { ++m_saved; }, false, m_dictation.get(), &closed);
        QVERIFY(editor());
        QCOMPARE(QApplication::focusWidget(), editor()->input());
        // Nothing is stored yet, so none of the 9500 budget is used.
        QCOMPARE(counter(), QString("0 / 9500 chars"));
        QTest::keyClicks(editor()->input(), "  Orvanta ");
        // The counter shows what the word would cost: its 7 letters (trimmed).
        QCOMPARE(counter(), QString("7 / 9500 chars"));
        // Return adds the word, calls onSaved once and closes the sheet.
        QTest::keyClick(editor()->input(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(closed, kWait);
        QCOMPARE(m_saved, 1);
        QCOMPARE(m_dictation->contextTerms(), QStringList{"Orvanta"});
        // The store keeps the list as one string; QTRY is used because the write may land after
        // the sheet closes.
        QTRY_COMPARE(storedTerms(), std::optional<QString>("Orvanta"));
    }

    void blankInputCannotBeAdded() {
        bool closed = false;
        auto task = editInto(
            m_window.get(), [this] { ++m_saved; }, false, m_dictation.get(), &closed);
        // Add is off for an empty field and stays off for spaces only, since the text is trimmed
        // before it counts.
        QVERIFY(!action("Add")->isEnabled());
        QTest::keyClicks(editor()->input(), "   ");
        QVERIFY(!action("Add")->isEnabled());
        QTest::keyClick(editor()->input(), Qt::Key_Return);
        // A fixed wait rather than QTRY, because the check is that nothing happens.
        QTest::qWait(50);
        QVERIFY(!closed);
        QVERIFY(openAlert());
        QCOMPARE(m_saved, 0);
        QTest::keyClick(editor()->input(), Qt::Key_Escape);
        QTRY_VERIFY(closed);
        // Escape closes without saving, so the store never got the key.
        QVERIFY(!storedTerms());
    }

    void duplicateInAnotherCaseIsRefusedUntilEdited() {
        useTerms({"Orvanta"});
        bool closed = false;
        auto task = editInto(
            m_window.get(), [this] { ++m_saved; }, true, m_dictation.get(), &closed);
        // A stored term in a different case counts as the same word.
        QTest::keyClicks(editor()->input(), "orVANTA");
        QTest::mouseClick(action("Add"), Qt::LeftButton);
        QCOMPARE(errorShown(), QString("\"orVANTA\" is already in your vocabulary."));
        QVERIFY(openAlert());
        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(50);
            const QImage image =
                screenshots::save(m_window.get(), dark ? "vocabulary-error-dark" : "vocabulary-error-light");
            QVERIFY(screenshots::containsColor(editor()->findChild<TextLabel*>("vocabularyError"), image,
                                               ui::color(ui::ColorRole::error, dark)));
        }
        // Any edit clears the error; "orVANTAs" is then a new word, but it is never added because
        // the sheet is closed with Escape.
        QTest::keyClicks(editor()->input(), "s");
        QVERIFY(errorShown().isEmpty());
        QCOMPARE(m_saved, 0);
        QCOMPARE(m_dictation->contextTerms(), QStringList{"Orvanta"});
        QTest::keyClick(editor()->input(), Qt::Key_Escape);
        QTRY_VERIFY(closed);
    }

    // With 9490 used: a three-letter word fits (9495); a nine-letter one would
    // reach 9501 — counter red, "Add" off, Return does nothing, nothing stored.
    void budgetDecidesWhatCanBeAdded_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("adds");
        // Worked: 9490 used, plus a separator of 2, plus 3 letters is 9495. Eight letters reach
        // exactly 9500 and still fit, while nine reach 9501.
        QTest::newRow("three letters") << "abc"
                                       << "9495 / 9500 chars" << true;
        QTest::newRow("exactly the limit") << "abcdefgh"
                                           << "9500 / 9500 chars" << true;
        QTest::newRow("one over") << "abcdefghi"
                                  << "9501 / 9500 chars" << false;
        // Five emoji are ten UTF-16 units, so 9490 + 2 + 10 = 9502 is over the limit, while five
        // basic letters give 9497.
        QTest::newRow("astral characters count 2") << "😀😀😀😀😀"
                                                   << "9502 / 9500 chars" << false;
        QTest::newRow("same count of basic letters fits") << "abcde"
                                                          << "9497 / 9500 chars" << true;
    }
    void budgetDecidesWhatCanBeAdded() {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, adds);
        const QStringList before = termsUsing9490();
        useTerms(before);
        const std::optional<QString> storedBefore = storedTerms();
        bool closed = false;
        auto task = editInto(
            m_window.get(), [this] { ++m_saved; }, false, m_dictation.get(), &closed);
        // The field's length limit is 10, which the five emoji fill exactly; type() is used
        // because keyClicks cannot send them.
        QCOMPARE(editor()->input()->maxLength(), 10);
        type(editor()->input(), typed);
        QCOMPARE(editor()->input()->text(), typed);
        QCOMPARE(counter(), shown);
        // Counts of 9500 and above show the error role even when the word still fits; the 9495 and
        // 9497 rows are in the warning role.
        QCOMPARE(counterRole(), shown.startsWith("95") ? ui::ColorRole::error : ui::ColorRole::warning);
        QCOMPARE(action("Add")->isEnabled(), adds);
        QTest::keyClick(editor()->input(), Qt::Key_Return);
        if (adds) {
            QTRY_VERIFY_WITH_TIMEOUT(closed, kWait);
            QCOMPARE(m_dictation->contextTerms(), before + QStringList{typed});
            QCOMPARE(m_saved, 1);
        } else {
            QTest::qWait(50);
            QVERIFY(!closed);
            QCOMPARE(m_saved, 0);
            QCOMPARE(m_dictation->contextTerms(), before);
            QCOMPARE(storedTerms(), storedBefore);
            // Clicking the disabled "Add" does nothing either; the programmatic
            // add gives the message.
            QVERIFY(!editor()->_add());
            // Only the programmatic add reports why, naming the typed text and the limit.
            QCOMPARE(errorShown(),
                     QString("Adding \"%1\" would exceed the 9500-character limit.").arg(typed));
            QCOMPARE(m_dictation->contextTerms(), before);
            QTest::keyClick(editor()->input(), Qt::Key_Escape);
            QTRY_VERIFY(closed);
        }
    }

    void counterTurnsOrangeAbove8550_data() {
        QTest::addColumn<int>("projected");
        QTest::addColumn<int>("role");
        // The warning role starts at 8551; 8550 itself still shows secondary text.
        QTest::newRow("8550 neutral") << 8550 << int(ui::ColorRole::secondaryText);
        QTest::newRow("8551 orange") << 8551 << int(ui::ColorRole::warning);
        QTest::newRow("9499 orange") << 9499 << int(ui::ColorRole::warning);
    }
    void counterTurnsOrangeAbove8550() {
        QFETCH(int, projected);
        QFETCH(int, role);
        // One stored term of 8500 costs 8500; the typed word and its separator make up the rest.
        useTerms({QString(8500, 'x')});
        bool closed = false;
        // No onSaved callback is passed, since this test never adds.
        auto task = editInto(m_window.get(), {}, false, m_dictation.get(), &closed);
        // Worked: for 8550, 8550 - 8500 - 2 = 48 letters are typed, and 8500 + 2 + 48 brings the
        // counter to 8550.
        QTest::keyClicks(editor()->input(), QString(projected - 8500 - 2, 'y'));
        QCOMPARE(counter(), QString("%1 / 9500 chars").arg(projected));
        QCOMPARE(int(counterRole()), role);
        QTest::keyClick(editor()->input(), Qt::Key_Escape);
        QTRY_VERIFY(closed);
    }

    void removingAChipStoresAtOnceAndStaysOpen() {
        useTerms({"Orvanta", "Kelvane", "Quillon"});
        bool closed = false;
        auto task = editInto(
            m_window.get(), [this] { ++m_saved; }, true, m_dictation.get(), &closed);
        QCOMPARE(editor()->findChild<TextLabel*>("vocabularyHint")->text(),
                 QString("Tap a word to remove it."));
        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTest::qWait(50);
            screenshots::save(m_window.get(), dark ? "vocabulary-editor-dark" : "vocabulary-editor-light");
        }
        QList<Chip*> chips = editor()->findChildren<Chip*>("termChip");
        QCOMPARE(chips.size(), 3);
        // Clicking the middle chip removes Kelvane at once: onSaved runs and the list is stored
        // without pressing Add.
        QTest::mouseClick(chips.at(1), Qt::LeftButton);
        QCOMPARE(m_saved, 1);
        QCOMPARE(m_dictation->contextTerms(), (QStringList{"Orvanta", "Quillon"}));
        // The stored form joins the remaining terms with commas.
        QTRY_COMPARE(storedTerms(), std::optional<QString>("Orvanta,Quillon"));
        QVERIFY(!closed);
        // Afterwards the counter reads 16, because Orvanta and Quillon cost 7 + 2 + 7.
        QTRY_COMPARE(editor()->findChildren<Chip*>("termChip").size(), 2);
        // Removing frees the budget shown.
        QCOMPARE(counter(), QString("16 / 9500 chars"));
        QTest::mouseClick(action("Cancel"), Qt::LeftButton);
        QTRY_VERIFY(closed);
    }

    void emptyListShowsItsHint() {
        bool closed = false;
        // With terms shown but none stored, the hint says the list is empty instead of how to
        // remove words.
        auto task = editInto(m_window.get(), {}, true, m_dictation.get(), &closed);
        QCOMPARE(editor()->findChild<TextLabel*>("vocabularyHint")->text(),
                 QString("You haven't added any custom words yet."));
        // A click outside cancels.
        QTest::mouseClick(openAlert(), Qt::LeftButton, {}, QPoint(4, 590));
        QTRY_VERIFY(closed);
    }

    // ---- mode card ----

    void modeCardShowsSelectionAndBadgeAndTaps_data() {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("isDefault");
        QTest::newRow("plain") << false << false;
        QTest::newRow("selected default") << true << true;
    }
    void modeCardShowsSelectionAndBadgeAndTaps() {
        QFETCH(bool, selected);
        QFETCH(bool, isDefault);
        int taps = 0;
        auto* card = new ModeCard(
            {"Hold", "Hold the hotkey while you speak", "Release to paste the text.", ui::Glyph::keyboard,
             selected, isDefault},
            [&taps] { ++taps; }, m_window.get());
        card->setGeometry(20, 20, 440, 100);
        card->show();
        QTest::qWait(50);
        // The default badge exists as a child only on a default card; on other cards it is absent,
        // not just hidden.
        QCOMPARE(card->findChild<QWidget*>("defaultBadge") != nullptr, isDefault);
        // The check circle is filled with the accent only when selected. It fades over; on a
        // loaded machine that may take longer than its nominal time.
        const auto checkFilled = [card](bool dark) {
            const QImage image = card->window()->grab().toImage();
            return screenshots::centreColor(card->findChild<QWidget*>("checkCircle"), image, QPoint(-6, 0)) ==
                   ui::color(ui::ColorRole::accent, dark);
        };
        for (const bool dark : {false, true}) {
            screenshots::setDark(dark);
            QTRY_COMPARE_WITH_TIMEOUT(checkFilled(dark), selected, 5000);
            // Worked: the tag "selected default" fills %1, replace turns its space into a dash,
            // then %2 adds the theme, giving mode-card-selected-default-dark.
            screenshots::save(card, QString("mode-card-%1-%2")
                                        .arg(QTest::currentDataTag())
                                        .replace(' ', '-')
                                        .arg(dark ? "dark" : "light"));
        }
        // A click in the card's lower right part still counts as one tap.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(300, 80));
        QCOMPARE(taps, 1);
        card->setSelected(!selected);
        // The loop above left the dark theme on, so the check compares against the dark accent.
        QTRY_COMPARE_WITH_TIMEOUT(checkFilled(true), !selected, 5000);
    }
};

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
