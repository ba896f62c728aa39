// Every settings section and sheet at the window's default and minimum size,
// in light and dark: no control may be cut by the window or by what holds it,
// and no text needs a symbol or emoji font.
// The pictures go to build/screenshots/ (settings_fit_*).
#include <QMainWindow>
#include <QTest>

#include "app/screens/settings/profile_editor.h"
#include "app/screens/settings_screen.h"
#include "app/utils/async.h"
#include "app/widgets/alert.h"
#include "app/widgets/mode_picker_dialog.h"
#include "app/widgets/theme.h"
#include "app/widgets/vocabulary_editor.h"
#include "host/platform/fake/fake_platform.h"
#include "tests/settings/settings_rig.h"
#include "tests/support/coro_wait.h"
#include "tests/support/screenshots.h"
#include "tests/support/window_fit.h"

namespace {

// Timeout in milliseconds for each sheet to appear or disappear.
constexpr int kWait = 5000;

// Mode 0 gets a name too long for a sheet, to stress its width. The hotkey digit is i % 10, so
// among the 14 modes built below, mode 12 gets Ctrl+Shift+2, the same as mode 2.
PostProcessMode mode(int i) {
    PostProcessMode m;
    m.id = QStringLiteral("m%1").arg(i);
    m.name = i == 0 ? QStringLiteral("A mode with a rather long name that needs more room than a sheet has")
                    : QStringLiteral("Mode %1").arg(i);
    m.displayLabel = QStringLiteral("M%1").arg(i);
    m.colorHex = QStringLiteral("#3F51B5");
    m.defaultHotkey = QStringLiteral("Ctrl+Shift+%1").arg(i % 10);
    return m;
}

// Gives 42 terms: two written by hand, one of them wider than the pane, then term0 through term39,
// so that the vocabulary page overflows.
QStringList manyTerms() {
    QStringList terms{QStringLiteral("Quillon"),
                      QStringLiteral("a phrase long enough to be wider than the pane")};
    for (int i = 0; i < 40; ++i) terms << QStringLiteral("term%1").arg(i);
    return terms;
}

}  // namespace

class TestSettingsFit : public QObject {
    Q_OBJECT

    SettingsRig m_rig;
    std::unique_ptr<host::FakePlatform> m_platform;
    std::unique_ptr<QMainWindow> m_window;

    // Shown as the app shows its window: the same minimum size, then resized.
    SettingsScreen* open(SettingsSection section, QSize size) {
        m_window = std::make_unique<QMainWindow>();
        m_window->setMinimumSize(420, 520);
        m_window->resize(size);
        auto* screen = new SettingsScreen(m_rig.services(), {}, section, m_rig.modes.get());
        m_window->setCentralWidget(screen);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get())) return nullptr;
        QTest::qWait(30);
        return screen;
    }

    // The screenshot is saved before the checks, so a failing row still leaves its picture behind.
    // The window must keep exactly the requested size; if the minimum size or the content had
    // grown it, the fit checks would measure the wrong window.
    void check(const QString& picture, QSize size) {
        QTest::qWait(50);
        screenshots::save(m_window.get(), picture);
        QCOMPARE(m_window->size(), size);
        const QStringList faults = window_fit::controlsOutside(m_window.get());
        // The failure message names the picture and puts each offending control on its own
        // indented line.
        QVERIFY2(faults.isEmpty(), qPrintable(picture + QStringLiteral(":\n  ") + faults.join("\n  ")));
        const QStringList symbols = window_fit::symbolFontText(m_window.get());
        QVERIFY2(symbols.isEmpty(),
                 qPrintable(picture + QStringLiteral(" needs a symbol font:\n  ") + symbols.join("\n  ")));
    }

    // Returns the topmost open sheet, which is the last one, or null, so QTRY can poll both for a
    // sheet appearing and for it closing.
    Alert* openAlert() const {
        const QList<Alert*> open = Alert::openAlerts(m_window.get());
        return open.isEmpty() ? nullptr : open.last();
    }

private slots:
    void initTestCase() { QVERIFY(m_rig.listen()); }

    // Many terms and six language hints are stored before any page opens, so the vocabulary and
    // language pages are filled out when checked.
    void init() {
        m_platform = std::make_unique<host::FakePlatform>();
        m_rig.start(m_platform->platform());
        testing::run(m_rig.dictation->setContextTerms(manyTerms()));
        testing::run(m_rig.dictation->setLanguageHints({"en", "de", "fr", "es", "pt", "it"}));
    }

    void cleanup() {
        m_window.reset();
        m_rig.stop();
        m_platform.reset();
        // The theme is reset here because each data row of everyPageFits sets it.
        screenshots::setDark(false);
    }

    // Four rows: the default and the minimum window size, each in light and in dark.
    void everyPageFits_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("dark");
        QTest::newRow("default light") << QSize(480, 600) << false;
        QTest::newRow("default dark") << QSize(480, 600) << true;
        QTest::newRow("minimum light") << QSize(420, 520) << false;
        QTest::newRow("minimum dark") << QSize(420, 520) << true;
    }
    void everyPageFits() {
        QFETCH(QSize, size);
        QFETCH(bool, dark);
        screenshots::setDark(dark);
        // For example, 420x520 in dark gives "_420x520_dark", so the language page is saved as
        // "settings_fit_language_420x520_dark".
        const QString suffix = QStringLiteral("_%1x%2_%3")
                                   .arg(size.width())
                                   .arg(size.height())
                                   .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        for (SettingsSection section : settingsSections()) {
            // Each open() replaces m_window, which destroys the previous section's window.
            SettingsScreen* screen = open(section, size);
            QVERIFY(screen);
            check(QStringLiteral("settings_fit_%1%2").arg(_sectionMeta(section).label.toLower(), suffix),
                  size);
            // A failed QVERIFY inside check() only returns from check(), so the loop has to test
            // currentTestFailed itself to stop at the first section that does not fit.
            if (QTest::currentTestFailed()) return;
        }

        // The sheets, over the last section.
        QList<PostProcessMode> modes;
        for (int i = 0; i < 14; ++i) modes << mode(i);
        // The sheets open over the window left by the last pass of the loop.
        QWidget* context = m_window->centralWidget();
        // The dialog's coroutine ends only when its sheet closes, so it runs detached while the
        // test polls for the sheet. The lambda takes its arguments by value, so they are kept in
        // the coroutine frame.
        runDetached(
            [](QWidget* anchor, QList<PostProcessMode> list) -> QCoro::Task<> {
                co_await ModePickerDialog::show(anchor, QStringLiteral("m1"), ui::isDark(anchor),
                                                std::move(list));
            }(context, modes),
            QStringLiteral("test: mode picker"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        check(QStringLiteral("settings_fit_mode_picker%1").arg(suffix), size);
        // Rejecting closes the sheet. Waiting until no sheet is left keeps the next check from
        // finding this one instead of the next sheet.
        openAlert()->done(Alert::rejected);
        QTRY_VERIFY_WITH_TIMEOUT(!openAlert(), kWait);

        // The profile points at mode "m0" and has two hints and a title part, so the editor shows
        // every field filled in.
        AppProfile profile = app_profiles::defaults().first();
        profile.mode = modes.first().id;
        profile.languageHints = QStringList{"en", "de"};
        profile.titleContains = QStringLiteral("a title part");
        runDetached(
            [](QWidget* anchor, AppProfile edited, QList<PostProcessMode> list) -> QCoro::Task<> {
                co_await ProfileEditor::edit(anchor, QStringLiteral("Edit Profile"), std::move(edited),
                                             std::move(list));
            }(context, profile, modes),
            QStringLiteral("test: profile sheet"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        check(QStringLiteral("settings_fit_profile_sheet%1").arg(suffix), size);
        openAlert()->done(Alert::rejected);
        QTRY_VERIFY_WITH_TIMEOUT(!openAlert(), kWait);

        // VocabularyEditorDialog::show returns its task directly, so it needs no wrapping lambda.
        runDetached(VocabularyEditorDialog::show(context, {}, true, m_rig.dictation.get()),
                    QStringLiteral("test: vocabulary list"));
        QTRY_VERIFY_WITH_TIMEOUT(openAlert(), kWait);
        check(QStringLiteral("settings_fit_vocabulary_list%1").arg(suffix), size);
        openAlert()->done(Alert::rejected);
        QTRY_VERIFY_WITH_TIMEOUT(!openAlert(), kWait);
    }
};

QTEST_MAIN(TestSettingsFit)
#include "test_settings_fit.moc"
