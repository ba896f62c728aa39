// The diagnostics screen and its PIN prompt against a real Logger writing
// into a temporary directory, and a file manager on the session bus.
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "app/screens/diagnostics_screen.h"
#include "app/widgets/alert.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/text_label.h"
#include "app/widgets/toast.h"
#include "tests/support/coro_wait.h"
#include "tests/support/screenshots.h"

namespace {
// Upper bound in milliseconds for each QTRY wait, so a redraw or toast that never arrives fails
// the test instead of hanging it.
constexpr int kWait = 10000;

// Stands in for the desktop's file manager: records what it was asked to show.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Collects every URI passed to ShowItems, in the order the calls arrive.
    QStringList shown;
public slots:
    // The slot's name and argument types form the exported D-Bus method; the second argument is
    // ignored.
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};
}  // namespace

class TestDiagnosticsScreen : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // A single Logger serves every test, so entries from earlier tests stay in its buffer, and
    // counts are taken relative to a snapshot.
    std::unique_ptr<Logger> m_logger;
    std::unique_ptr<QStackedWidget> m_window;
    // The stacked widget owns the screen; QPointer becomes null when cleanup resets the window.
    QPointer<DiagnosticsScreen> m_screen;

    void openScreen() {
        m_window = std::make_unique<QStackedWidget>();
        m_window->resize(720, 520);
        m_window->addWidget(new QWidget);
        m_screen = new DiagnosticsScreen(*m_logger);
        m_window->addWidget(m_screen);
        m_window->setCurrentWidget(m_screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    QString count() const { return m_screen->findChild<TextLabel*>("entryCount")->text(); }
    QString toastText() const {
        const auto toasts = m_window->findChildren<Toast*>();
        // Uses the last toast that findChildren returns; returns empty text when there is none.
        return toasts.isEmpty() ? QString() : toasts.last()->text();
    }
    Alert* topAlert() const {
        const auto alerts = Alert::openAlerts(m_window.get());
        return alerts.isEmpty() ? nullptr : alerts.last();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_logger = std::make_unique<Logger>(m_dir.path());
        // Init must finish before filePath reports a file, which later tests read and compare.
        testing::run(m_logger->init());
        QVERIFY(m_logger->filePath());
    }
    // Resets to light mode because liveEntriesNewestFirstAndBounded switches to dark for its
    // screenshots.
    void init() { screenshots::setDark(false); }
    void cleanup() { m_window.reset(); }

    // Wrong PINs keep the prompt open with the error; the right one unlocks for the rest of the process.
    void pinPrompt() {
        // The PIN is a build setting, overridable at run time.
        qputenv("QUILLON_DIAGNOSTICS_PIN", "4711");
        openScreen();
        auto prompt = promptDiagnosticsPin(m_screen);
        Alert* alert = topAlert();
        QVERIFY(alert);
        auto* field = alert->findChild<QLineEdit*>("pinField");
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        // "4711 " with a trailing space is rejected, so the PIN is compared as typed. The field
        // keeps the wrong text rather than clearing it.
        for (const char* wrong : {"4711 ", "5826", ""}) {
            field->setText(wrong);
            QTest::keyClick(field, Qt::Key_Return);
            QVERIFY2(!alert->isFinished(), wrong);
            QCOMPARE(alert->findChild<TextLabel*>("pinError")->text(), QString("Wrong PIN. Try again."));
            QCOMPARE(field->text(), QString(wrong));
        }
        screenshots::save(m_screen, "diagnostics_pin_wrong_light");
        field->setText("4711");
        alert->findChild<FilledButton*>("unlockButton")->click();
        // testing::run drives the prompt coroutine to completion; true means the screen is
        // unlocked.
        QCOMPARE(testing::run(std::move(prompt)).value, std::optional<bool>(true));
        // No prompt again in this process.
        auto again = promptDiagnosticsPin(m_screen);
        QVERIFY(!topAlert());
        QCOMPARE(testing::run(std::move(again)).value, std::optional<bool>(true));
        qunsetenv("QUILLON_DIAGNOSTICS_PIN");
    }

    void liveEntriesNewestFirstAndBounded() {
        m_logger->_log(LogLevel::info, "🚀 first");
        openScreen();
        // The baseline comes from the shared logger, whose buffer still holds entries from earlier
        // tests.
        const int before = int(m_logger->snapshot().size());
        QCOMPARE(count(), QString("%1 entries").arg(before));
        m_logger->_log(LogLevel::error, "❌ newest");
        // The count updates on a later redraw, not immediately, hence the QTRY wait.
        QTRY_COMPARE_WITH_TIMEOUT(count(), QString("%1 entries").arg(before + 1), kWait);
        const QModelIndex top = m_screen->list()->model()->index(0, 0);
        QCOMPARE(top.data(LogEntryModel::messageRole).toString(), QString("❌ newest"));
        QCOMPARE(top.data(LogEntryModel::levelRole).toInt(), int(LogLevel::error));
        QCOMPARE(top.data(LogEntryModel::timeRole).toString().size(), 9);

        // A full buffer drops the oldest on the next redraw.
        for (int i = 0; i < Logger::maxEntries; ++i)
            m_logger->_log(LogLevel::debug, QString("line %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(count(), QString("%1 entries").arg(Logger::maxEntries), kWait);
        auto* model = m_screen->list()->model();
        QCOMPARE(model->rowCount(), Logger::maxEntries);
        QCOMPARE(model->index(Logger::maxEntries - 1, 0).data(LogEntryModel::messageRole).toString(),
                 QString("line 0"));
        for (bool dark : {false, true}) {
            screenshots::setDark(dark);
            // The short wait lets the theme change repaint before the screenshot is taken.
            QTest::qWait(20);
            screenshots::save(m_screen, QString("diagnostics_%1").arg(dark ? "dark" : "light"));
        }
    }

    // A line longer than its row: the row shows what fits, the tooltip and the
    // entry opened from the row (Return or a double-click) hold all of it. The
    // log path gives way to the count and ends up elided, with the whole in its tooltip.
    void longLinesAndThePathAreReadableInFull() {
        const QString tail("the end of a long line");
        // 150 copies of "word " make a 750-character line, far wider than a row in a 480-pixel
        // window.
        m_logger->_log(LogLevel::warn, QString("word ").repeated(150) + tail);
        openScreen();
        // Narrowing the window after it opens forces the elided layout on both the rows and the
        // path label.
        m_window->resize(480, 600);
        QTest::qWait(20);
        QListView* list = m_screen->list();
        const QModelIndex top = list->model()->index(0, 0);
        QVERIFY(top.data(Qt::ToolTipRole).toString().contains(tail));

        list->setFocus();
        list->setCurrentIndex(top);
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(topAlert(), kWait);
        auto* text = topAlert()->findChild<TextLabel*>("entryText");
        QVERIFY(text);
        QVERIFY(text->text().endsWith(tail));
        QVERIFY(text->wordWrap());
        auto* scroll = topAlert()->findChild<QWidget*>("entryScroll");
        // Maps the scroll area's origin into window coordinates, then checks that the whole entry
        // lies inside the window.
        const QRect shown(scroll->mapTo(m_window.get(), QPoint()), scroll->size());
        QVERIFY2(m_window->rect().contains(shown), "the entry leaves the window");
        screenshots::save(m_window.get(), "diagnostics_entry_light");
        QTest::keyClick(topAlert(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!topAlert(), kWait);

        auto* path = m_screen->findChild<TextLabel*>("logPath");
        QCOMPARE(path->text(), *m_logger->filePath());
        QCOMPARE(path->toolTip(), path->text());
        // The label's minimum width is smaller than the full text's width, so the path can shrink
        // and elide instead of pushing the count aside.
        QVERIFY(path->minimumSizeHint().width() < path->fontMetrics().horizontalAdvance(path->text()));
    }

    void copyAllPutsTheBufferOnTheClipboard() {
        openScreen();
        // Captured before the late entry is logged.
        const int shown = int(m_screen->entries().size());
        // Arrives after the last redraw: copied, but not counted on screen.
        m_logger->_log(LogLevel::warn, "⚠️ late");
        m_screen->findChild<FilledButton*>("copyButton")->click();
        // The toast counts what was on screen at the click, while the clipboard receives the whole
        // buffer, late entry included.
        QTRY_COMPARE_WITH_TIMEOUT(toastText(), QString("Copied %1 entries to clipboard").arg(shown), kWait);
        QCOMPARE(QGuiApplication::clipboard()->text(), m_logger->formatBufferForCopy());
        QVERIFY(QGuiApplication::clipboard()->text().endsWith("⚠️ late"));
        screenshots::save(m_screen, "diagnostics_copied_light");
    }

    void clearOnlyAfterConfirmation() {
        m_logger->_log(LogLevel::info, "🚀 keep me");
        openScreen();
        const QString path = *m_logger->filePath();
        // The size on disk before clearing, used to detect that the file was cut back.
        const qint64 fileSize = QFileInfo(path).size();
        QVERIFY(fileSize > 0);

        m_screen->findChild<FilledButton*>("clearButton")->click();
        QVERIFY(topAlert());
        screenshots::save(m_screen, "diagnostics_clear_confirm_light");
        // Escape cancels the confirmation, and both the buffer and the file stay untouched.
        QTest::keyClick(topAlert(), Qt::Key_Escape);
        QTest::qWait(50);
        QVERIFY(m_logger->formatBufferForCopy().contains("keep me"));
        QCOMPARE(QFileInfo(path).size(), fileSize);

        m_screen->findChild<FilledButton*>("clearButton")->click();
        topAlert()->findChild<FilledButton*>("confirmClear")->click();
        QTRY_COMPARE_WITH_TIMEOUT(toastText(), QString("Logs cleared"), kWait);
        QVERIFY(!m_logger->formatBufferForCopy().contains("keep me"));
        // Only shrinkage is checked, not an empty file.
        QVERIFY(QFileInfo(path).size() < fileSize);
        // The count on screen matches whatever the logger holds after clearing.
        QCOMPARE(count(), QString("%1 entries").arg(m_logger->snapshot().size()));
    }

    void revealAsksTheFileManager() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) QSKIP("no session bus");
        FileManager manager;
        QVERIFY(
            bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.FileManager1"));
        openScreen();
        m_screen->findChild<FilledButton*>("revealButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(manager.shown,
                                  QStringList{QUrl::fromLocalFile(*m_logger->filePath()).toString()}, kWait);
        // Releasing the name and object keeps later tests from reaching this stub.
        bus.unregisterService("org.freedesktop.FileManager1");
        bus.unregisterObject("/org/freedesktop/FileManager1");
    }

    void noFileMeansNoReveal() {
        // init is never called on this Logger, so it has no file path.
        Logger memoryOnly(m_dir.path() + "/not-initialised");
        m_window = std::make_unique<QStackedWidget>();
        m_window->addWidget(new QWidget);
        m_screen = new DiagnosticsScreen(memoryOnly);
        m_window->addWidget(m_screen);
        m_window->setCurrentWidget(m_screen);
        m_window->show();
        QCOMPARE(m_screen->findChild<TextLabel*>("logPath")->text(), QString("<no file>"));
        QVERIFY(m_screen->findChild<TextLabel*>("emptyLog")->isVisible());
        m_screen->findChild<FilledButton*>("revealButton")->click();
        QTRY_COMPARE_WITH_TIMEOUT(toastText(), QString("Log file not available"), kWait);
        // The screen was built from memoryOnly, so the window is destroyed here while that logger
        // still exists.
        m_window.reset();
    }
};

QTEST_MAIN(TestDiagnosticsScreen)
#include "test_diagnostics_screen.moc"
