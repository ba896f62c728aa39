// The history screen in a real window under the test session's X server, with
// the scripted host at the other end of the bridge: copy, insert into the window
// the user came from, delete one, delete all; pictures in light and dark.
#include <QApplication>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include "app/screens/history/history_screen.h"
#include "app/widgets/alert.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/link_button.h"
#include "app/widgets/text_label.h"
#include "app/widgets/toast.h"
#include "tests/support/screenshots.h"
#include "tests/support/scripted_host.h"

namespace {

// Fills all five fields of a HistoryEntry. recovered defaults to false, so only the third fixture
// entry in init() is marked recovered.
HistoryEntry entry(const QString& text, const QDateTime& at, const QString& mode, double seconds,
                   bool recovered = false) {
    HistoryEntry e;
    e.text = text;
    e.at = at;
    e.mode = mode;
    e.seconds = seconds;
    e.recovered = recovered;
    return e;
}

}  // namespace

// Each test gets a new host, history and window from init(), and cleanup() destroys them in
// reverse order. m_dir is made once for the test object and is reused by every test.
class TestHistoryScreen : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Read once when the test object is built. The history's clock lambda returns this same value,
    // and the fixture times are fixed offsets from it, so entry ages stay the same however long a
    // test runs.
    QDateTime m_now = QDateTime::currentDateTimeUtc();
    std::unique_ptr<testsupport::ScriptedHost> m_host;
    std::unique_ptr<DictationHistory> m_history;
    std::unique_ptr<QStackedWidget> m_window;
    // A QPointer because the stacked widget takes ownership of the screen in addWidget. The
    // pointer becomes null once m_window is destroyed.
    QPointer<HistoryScreen> m_screen;
    // Index 0 is the invoice entry (two hours old), index 1 is the Email entry (ten minutes), and
    // index 2 is the recovered entry (one minute).
    QList<qint64> m_ids;  // oldest first

    // The history's stored entries. deleteOneThenAll reads it raw after a delete and checks that
    // it is gone after Delete All.
    QString file() const { return m_dir.path() + "/history/dictations.json"; }

    // Builds a fresh window whose first page is a blank widget and whose second, current page is
    // the screen. It waits until the window is active, so later clicks and the insert test's focus
    // moves start from a window that holds the focus.
    void open() {
        m_window = std::make_unique<QStackedWidget>();
        m_window->resize(480, 600);
        m_window->addWidget(new QWidget);
        m_screen = new HistoryScreen(*m_history, false);
        // insertPastesWhereTheFocusGoes sets its own value for each data row.
        m_screen->focusWaitMs = 1500;
        m_window->addWidget(m_screen);
        m_window->setCurrentWidget(m_screen);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Cards are found by objectName "entry-<id>". The result is null once that entry's card no
    // longer exists.
    QWidget* card(qint64 id) const {
        return m_screen->findChild<QWidget*>(QStringLiteral("entry-%1").arg(id));
    }
    // A failed QVERIFY here returns only from this helper. The failure is still recorded, but the
    // calling test keeps running.
    void click(qint64 id, const char* button) {
        QWidget* c = card(id);
        QVERIFY(c);
        auto* b = c->findChild<LinkButton*>(button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Hidden "text" labels are skipped. The list keeps findChildren order, which the tests compare
    // as the order shown on screen.
    QStringList shownTexts() const {
        QStringList texts;
        for (auto* label : m_screen->findChildren<TextLabel*>("text")) {
            if (!label->isHidden()) texts << label->text();
        }
        return texts;
    }

private slots:
    void init() {
        screenshots::setDark(false);
        m_host = std::make_unique<testsupport::ScriptedHost>();
        // Removes the whole directory, including any stored file from an earlier test, so each
        // test starts with an empty history.
        QDir(m_dir.path()).removeRecursively();
        m_history = std::make_unique<DictationHistory>(
            m_dir.path() + "/history", std::function<SecureStore*()>(), [this] { return m_now; });
        // The offsets are 7200 s (2 h), 600 s (10 min) and 60 s (1 min). The first and third
        // entries have an empty mode. Lengths are 4.2, 12 and 2 seconds.
        m_ids = {
            m_history->add(entry("Please send the invoice by Friday.", m_now.addSecs(-7200), QString(), 4.2)),
            m_history->add(
                entry("Dear Ms Novak, thank you for the quick reply. The samples arrive on Monday; "
                      "I will confirm once they are checked.",
                      m_now.addSecs(-600), "Email", 12)),
            m_history->add(entry("Remember the dentist at three", m_now.addSecs(-60), QString(), 2, true)),
        };
        // Opened after the entries are added, so the screen is built with all three.
        open();
    }
    void cleanup() {
        // The window goes first, so the screen is destroyed before the history and the host it was
        // built with.
        m_window.reset();
        m_history.reset();
        m_host.reset();
    }

    // Newest first, with when, mode, length and a mark for a recovered one; light and dark pictures.
    void listsNewestFirst() {
        // The reverse of m_ids, because the newest entry is listed first.
        QCOMPARE(shownTexts(),
                 (QStringList{"Remember the dentist at three",
                              "Dear Ms Novak, thank you for the quick reply. The samples arrive on "
                              "Monday; I will confirm once they are checked.",
                              "Please send the invoice by Friday."}));
        auto caption = [this](qint64 id) { return card(id)->findChild<TextLabel*>("caption")->text(); };
        // endsWith, because the caption begins with a time that depends on m_now. An empty mode is
        // shown as "Raw dictation", 2 seconds as "2sec", and the recovered flag adds the last
        // part.
        QVERIFY2(caption(m_ids[2]).endsWith(" · Raw dictation · 2sec · recovered"),
                 qPrintable(caption(m_ids[2])));
        // The Email entry is not recovered, so its caption stops after the length.
        QVERIFY2(caption(m_ids[1]).endsWith(" · Email · 12sec"), qPrintable(caption(m_ids[1])));
        QCOMPARE(m_screen->findChild<TextLabel*>("keptText")->text(), QString("Kept for 7 days"));
        for (bool dark : {false, true}) {
            screenshots::setDark(dark);
            // Gives the screen time to repaint in the new theme before the picture is taken.
            QTest::qWait(50);
            const QImage image = screenshots::save(m_screen, dark ? "history_dark" : "history_light");
            // The text of the newest entry is drawn in the theme's text colour.
            QVERIFY(screenshots::containsColor(card(m_ids[2])->findChild<TextLabel*>("text"), image,
                                               ui::color(ui::ColorRole::text, dark)));
        }
    }

    void copyPutsTheTextOnTheClipboard() {
        click(m_ids[1], "copyButton");
        // With three entries, index 1 is the middle one in either order, so it is the copied
        // entry. QTRY polls until the host has the text.
        QTRY_COMPARE(m_host->clipboard(), m_history->entries()[1].text);
        // A copy must put the text on the clipboard without also pasting it.
        QCOMPARE(m_host->count("pasteText"), 0);
        QTRY_VERIFY(m_window->findChild<Toast*>());
        QCOMPARE(m_window->findChild<Toast*>()->text(), QString("Copied"));
    }

    // Our window has the focus when the user clicks Insert: it steps aside, and the text goes to the
    // window that gets the focus then. Nobody to hand the focus back: the text waits on the clipboard.
    void insertPastesWhereTheFocusGoes_data() {
        QTest::addColumn<bool>("focusReturns");
        QTest::newRow("the window manager hands the focus back") << true;
        QTest::newRow("nobody takes the focus") << false;
    }
    void insertPastesWhereTheFocusGoes() {
        QFETCH(bool, focusReturns);
        // When the focus does return, the wait must cover the activation below. Otherwise a short
        // wait ends the test quickly.
        m_screen->focusWaitMs = focusReturns ? 5000 : 300;
        // A local window, so it is destroyed when the test ends.
        QWidget other;  // the window the user came from
        other.setWindowTitle("editor");
        other.resize(200, 100);
        if (focusReturns) {
            // Playing the window manager: a minimised window gives the focus to the one below.
            other.show();
            QVERIFY(QTest::qWaitForWindowExposed(&other));
            m_window->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        }
        // Tells the scripted host that the focus goes to "editor", the name textIn() reads from
        // below.
        m_host->moveFocus("editor");
        click(m_ids[0], "insertButton");
        // In the row where nobody takes the focus, this holds at once. It only waits in the row
        // where the window manager hands the focus back.
        QTRY_VERIFY(m_window->isMinimized() || !focusReturns);
        if (focusReturns) {
            other.activateWindow();
            QTRY_COMPARE_WITH_TIMEOUT(m_host->textIn("editor"), QString("Please send the invoice by Friday."),
                                      5000);
            // Exactly one paste call, so the text is not inserted twice.
            QCOMPARE(m_host->callsOf("pasteText").size(), 1);
        } else {
            // The fallback: the text is left on the clipboard, the window comes back from
            // minimised, nothing is pasted, and a toast is shown.
            QTRY_COMPARE(m_host->clipboard(), QString("Please send the invoice by Friday."));
            QTRY_VERIFY(!m_window->isMinimized());
            QCOMPARE(m_host->count("pasteText"), 0);
            QTRY_VERIFY(m_window->findChild<Toast*>());
        }
    }

    void deleteOneThenAll() {
        click(m_ids[1], "deleteButton");
        QTRY_COMPARE(shownTexts(),
                     (QStringList{"Remember the dentist at three", "Please send the invoice by Friday."}));
        QCOMPARE(m_history->entries().size(), 2);
        // Reads the raw stored file and checks that a word found only in the deleted entry is
        // gone.
        QFile stored(file());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(!stored.readAll().contains("Novak"));
        stored.close();

        // Delete all asks first; Cancel keeps everything.
        auto* deleteAll = m_screen->findChild<LinkButton*>("deleteAllButton");
        QTest::mouseClick(deleteAll, Qt::LeftButton);
        QTRY_COMPARE(Alert::openAlerts(m_window.get()).size(), 1);
        // Clicks every FilledButton in the first open alert whose label matches the given text.
        auto press = [this](const QString& text) {
            for (auto* b : Alert::openAlerts(m_window.get()).first()->findChildren<FilledButton*>()) {
                if (b->text() == text) QTest::mouseClick(b, Qt::LeftButton);
            }
        };
        press("Cancel");
        QTRY_VERIFY(Alert::openAlerts(m_window.get()).isEmpty());
        // Cancel must leave both remaining entries in place.
        QCOMPARE(m_history->entries().size(), 2);
        QTest::mouseClick(deleteAll, Qt::LeftButton);
        QTRY_COMPARE(Alert::openAlerts(m_window.get()).size(), 1);
        press("Delete All");
        QTRY_VERIFY(shownTexts().isEmpty());
        QVERIFY(m_history->entries().isEmpty());
        // Delete All removes both the stored file and its history directory.
        QVERIFY(!QFileInfo::exists(file()));
        QVERIFY(!QFileInfo::exists(m_dir.path() + "/history"));
        QCOMPARE(m_screen->findChild<TextLabel*>("emptyText")->text(), HistoryScreen::emptyText);
        // The Delete All link is hidden while there is nothing to delete.
        QVERIFY(deleteAll->isHidden());
        screenshots::save(m_screen, "history_empty_light");
    }
};

QTEST_MAIN(TestHistoryScreen)
#include "test_history_screen.moc"
