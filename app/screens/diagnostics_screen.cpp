/*
 * Shows the Logger's buffered entries in a list view for support, with actions to copy them all,
 * clear them, reveal the log file and open one entry in full. The screen holds a snapshot of the
 * logger's entries in _entries. takeSnapshot() refreshes it, and redraw() pushes it into
 * LogEntryModel and the labels. LogEntryModel reverses the order so the newest entry is row 0, and
 * LogLineDelegate paints each row as time, level and message. Logger::stream events are coalesced
 * into one snapshot per event-loop turn. close() sets m_closed and disconnects the logger, and
 * each coroutine checks that flag or a QPointer after its awaits.
 */
#include "app/screens/diagnostics_screen.h"

#include <qcorosignal.h>

#include <QBoxLayout>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>

#include "app/screens/navigation.h"
#include "app/utils/async.h"
#include "app/widgets/alert.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/link_button.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "app/widgets/toast.h"

namespace {

// Each of the four levels has a colour role. The trailing return covers a value outside the enum,
// such as an int cast from the model.
QColor levelColor(LogLevel level, bool dark) {
    switch (level) {
        case LogLevel::debug:
            return ui::color(ui::ColorRole::secondaryText, dark);
        case LogLevel::info:
            return ui::color(ui::ColorRole::accent, dark);
        case LogLevel::warn:
            return ui::color(ui::ColorRole::warning, dark);
        case LogLevel::error:
            return ui::color(ui::ColorRole::error, dark);
    }
    return ui::color(ui::ColorRole::text, dark);
}

QFont logFont() {
    QFont font = ui::monospaceFont(11, QFont::Normal);
    // The family list is tried in order, so the same monospace face is used wherever one of them
    // is installed.
    font.setFamilies(
        {QStringLiteral("Menlo"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    return font;
}

// Draws one entry: the time faint, the level semibold in its colour, then the message.
class LogLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws three runs left to right in one box inset by 8 px. After each run, the box's left edge
    // moves by that run's horizontal advance.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool dark = ui::isDark(option.palette);
        painter->save();
        // A selected row gets the accent colour at 20% alpha under the text.
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, ui::withAlpha(ui::color(ui::ColorRole::accent, dark), 0.2));
        QFont font = logFont();
        const QFontMetrics metrics(font);
        QRect box = option.rect.adjusted(8, 0, -8, 0);
        const QString time = index.data(LogEntryModel::timeRole).toString();
        painter->setFont(font);
        painter->setPen(ui::color(ui::ColorRole::faintText, dark));
        painter->drawText(box, Qt::AlignVCenter | Qt::AlignLeft, time);
        box.setLeft(box.left() + metrics.horizontalAdvance(time));

        const auto level = LogLevel(index.data(LogEntryModel::levelRole).toInt());
        // The level name is padded to at least 5 characters plus a space, so messages start in one
        // column for short names. For example, a 4-character name gets two trailing spaces.
        const QString levelText = logLevelName(level).leftJustified(5) + QLatin1Char(' ');
        QFont bold = font;
        bold.setWeight(QFont::DemiBold);
        painter->setFont(bold);
        painter->setPen(levelColor(level, dark));
        painter->drawText(box, Qt::AlignVCenter | Qt::AlignLeft, levelText);
        box.setLeft(box.left() + QFontMetrics(bold).horizontalAdvance(levelText));

        painter->setFont(font);
        painter->setPen(ui::color(ui::ColorRole::text, dark));
        const QString message = index.data(LogEntryModel::messageRole).toString();
        painter->drawText(box, Qt::AlignVCenter | Qt::AlignLeft,
                          metrics.elidedText(message.simplified(), Qt::ElideRight, box.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The height is the log font's line height times 1.3, rounded up. With uniform item sizes
        // this hint serves for every row, and the width of 100 is nominal.
        return {100, qCeil(QFontMetrics(logFont()).height() * 1.3)};
    }
};

}  // namespace

// ---- model ----

void LogEntryModel::setEntries(QList<LogEntry> entries) {
    // This is a full reset, because each snapshot replaces the whole list.
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

int LogEntryModel::rowCount(const QModelIndex& parent) const {
    // The model is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QString LogEntryModel::timeOfDay(const LogEntry& entry) {
    // For a stamp of the form <date>T07:08:09.123456, the 8 characters after the T are "07:08:09",
    // and a space is added. Without a T, indexOf gives -1 and the first 8 characters are taken.
    const QString stamp = Logger::formatTimestamp(entry.timestamp, entry.microsecond);
    const qsizetype t = stamp.indexOf(QLatin1Char('T'));
    return stamp.mid(t + 1, 8) + QLatin1Char(' ');
}

QVariant LogEntryModel::data(const QModelIndex& index, int role) const {
    // Rows past the end, for example from an index kept across a reset, give an empty value.
    if (!index.isValid() || index.row() >= m_entries.size()) return {};
    // Newest first.
    const LogEntry& entry = m_entries.at(m_entries.size() - 1 - index.row());
    switch (role) {
        case Qt::DisplayRole:
            // The display text is the full formatted line. Copying a row and opening an entry both
            // use it, while painting uses the separate roles.
            return Logger::formatLine(entry);
        case Qt::ToolTipRole:
            // Rich text, so a long line wraps in the tooltip.
            return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>")
                .arg(Logger::formatLine(entry).toHtmlEscaped());
        case levelRole:
            return int(entry.level);
        case timeRole:
            return timeOfDay(entry);
        case messageRole:
            return entry.message;
        default:
            return {};
    }
}

// ---- screen ----

DiagnosticsScreen::DiagnosticsScreen(Logger& logger, QWidget* parent) : QWidget(parent), m_logger(logger) {
    // Object names here and on the children let widgets be found by name.
    setObjectName(QStringLiteral("diagnosticsScreen"));
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 12);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    auto* back = new LinkButton(QStringLiteral("‹ Back"), this);
    back->setObjectName(QStringLiteral("backButton"));
    connect(back, &QAbstractButton::clicked, this, &DiagnosticsScreen::close);
    header->addWidget(back);
    header->addStretch(1);
    header->addWidget(
        new TextLabel(QStringLiteral("Diagnostics"), 17, ui::ColorRole::text, QFont::DemiBold, this));
    header->addStretch(1);
    auto* copyIcon = new IconButton(ui::Glyph::copy, 28, this);
    copyIcon->setObjectName(QStringLiteral("copyIcon"));
    copyIcon->setToolTip(QStringLiteral("Copy all"));
    connect(copyIcon, &QAbstractButton::clicked, this,
            [this] { runDetached(_copyAll(), QStringLiteral("copy log")); });
    header->addWidget(copyIcon);
    column->addLayout(header);

    auto* actions = new QHBoxLayout;
    auto* reveal = new FilledButton(QStringLiteral("Reveal log file"), FilledButton::Style::secondary, this);
    reveal->setObjectName(QStringLiteral("revealButton"));
    auto* copy = new FilledButton(QStringLiteral("Copy all"), FilledButton::Style::secondary, this);
    copy->setObjectName(QStringLiteral("copyButton"));
    auto* clear = new FilledButton(QStringLiteral("Clear"), FilledButton::Style::destructive, this);
    clear->setObjectName(QStringLiteral("clearButton"));
    for (FilledButton* button : {reveal, copy, clear}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        actions->addWidget(button, 1);
    }
    connect(reveal, &QAbstractButton::clicked, this,
            [this] { runDetached(_revealLogFile(), QStringLiteral("reveal log")); });
    connect(copy, &QAbstractButton::clicked, this,
            [this] { runDetached(_copyAll(), QStringLiteral("copy log")); });
    connect(clear, &QAbstractButton::clicked, this,
            [this] { runDetached(_clear(), QStringLiteral("clear log")); });
    column->addLayout(actions);

    auto* info = new QHBoxLayout;
    m_count = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Medium, this);
    m_count->setObjectName(QStringLiteral("entryCount"));
    info->addWidget(m_count);
    m_path = new TextLabel(QString(), 10, ui::ColorRole::faintText, QFont::Normal, this);
    m_path->setObjectName(QStringLiteral("logPath"));
    m_path->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A long path keeps its start and its file name and loses the middle. Ignored width lets the
    // label shrink instead of widening the row.
    m_path->setElideMode(Qt::ElideMiddle);
    m_path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    info->addWidget(m_path, 1);
    column->addLayout(info);

    m_model = new LogEntryModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("logList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new LogLineDelegate(m_list));
    // Rows are laid out as they scroll into view; all rows share one height.
    m_list->setUniformItemSizes(true);
    // In batched layout, rows are laid out in batches as they come into view, so a long buffer
    // does not stall the screen.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    // A row shows what fits; a double-click or Return shows the whole entry.
    connect(m_list, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // The row's display text is the whole formatted entry, not the elided painted text.
        runDetached(_showEntry(index.data(Qt::DisplayRole).toString()), QStringLiteral("log entry"));
    });
    auto* empty = new TextLabel(QStringLiteral("No log entries yet."), 13, ui::ColorRole::secondaryText,
                                QFont::Normal, this);
    empty->setObjectName(QStringLiteral("emptyLog"));
    empty->setAlignment(Qt::AlignCenter);
    auto* stackHolder = new QWidget(this);
    // Page 0 is the list and page 1 is the empty message; redraw() picks between them.
    m_listOrEmpty = new QStackedLayout(stackHolder);
    m_listOrEmpty->addWidget(m_list);
    m_listOrEmpty->addWidget(empty);
    column->addWidget(stackHolder, 1);

    // Bursts of entries are folded into one redraw per turn of the event loop.
    connect(&m_logger, &Logger::stream, this, [this] {
        // Further entries before the queued timer fires only ride on the refresh already queued.
        if (m_refreshQueued) return;
        m_refreshQueued = true;
        // A zero timer runs on the next event-loop turn. With the screen as context, it is dropped
        // if the screen is destroyed first.
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            takeSnapshot();
        });
    });
    // This fills the list right away, without waiting for the next log entry.
    takeSnapshot();
}

void DiagnosticsScreen::close() {
    // Later calls do nothing, so Back and other paths can call close() safely more than once.
    if (m_closed) return;
    m_closed = true;
    // After this no stream signal reaches the screen, so no new snapshot is queued.
    disconnect(&m_logger, nullptr, this, nullptr);
    navigation::pop(this);
}

void DiagnosticsScreen::takeSnapshot() {
    // A timer queued before close() may still fire; the snapshot is skipped then.
    if (m_closed) return;
    _entries = m_logger.snapshot();
    redraw();
}

void DiagnosticsScreen::redraw() {
    m_model->setEntries(_entries);
    // The count is of the snapshot, so it matches the rows shown.
    m_count->setText(QStringLiteral("%1 entries").arg(_entries.size()));
    // A logger without a file shows "<no file>".
    m_path->setText(m_logger.filePath().value_or(QStringLiteral("<no file>")));
    m_listOrEmpty->setCurrentIndex(_entries.isEmpty() ? 1 : 0);
}

QCoro::Task<> DiagnosticsScreen::_copyAll() {
    // The count is taken before the clipboard is touched, from the entries on screen.
    const int shown = int(_entries.size());
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard, nothing is copied and no toast is shown.
    if (!clipboard) co_return;
    // The clipboard text comes from the logger's own copy format, not from the model rows.
    clipboard->setText(m_logger.formatBufferForCopy());
    if (!m_closed) _showToast(QStringLiteral("Copied %1 entries to clipboard").arg(shown));
}

QCoro::Task<> DiagnosticsScreen::_showEntry(QString line) {
    auto* alert = new Alert(this, QStringLiteral("Log entry"));
    // The label has no parent here; setWidget below hands it to the scroll area.
    auto* text = new TextLabel(line, 12, ui::ColorRole::text, QFont::Normal);
    text->setObjectName(QStringLiteral("entryText"));
    text->setFont(logFont());
    text->setWordWrap(true);
    // Plain text, so angle brackets or markup in a log line show as written.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("entryScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(320);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(text);
    // setWidget turns the fill on; the entry sits on the sheet's own background.
    text->setAutoFillBackground(false);
    alert->setContent(scroll);
    alert->addAction(QStringLiteral("Close"), Alert::rejected);
    co_await alert->exec();
}

QCoro::Task<> DiagnosticsScreen::_clear() {
    // The screen can be destroyed while the dialog is open or while the logger clears, so it is
    // checked after each await.
    QPointer<DiagnosticsScreen> self(this);
    auto* alert = new Alert(this, QStringLiteral("Clear logs?"));
    auto* text =
        new TextLabel(QStringLiteral("This empties the in-memory buffer and the log file. The next entries "
                                     "will start a fresh session."),
                      13, ui::ColorRole::text, QFont::Normal);
    text->setWordWrap(true);
    text->setMinimumWidth(300);
    alert->setContent(text);
    alert->addAction(QStringLiteral("Cancel"), Alert::rejected);
    FilledButton* confirm =
        alert->addAction(QStringLiteral("Clear"), Alert::accepted, FilledButton::Style::destructive);
    confirm->setObjectName(QStringLiteral("confirmClear"));
    const int result = co_await alert->exec();
    // Cancel, or a screen gone while the dialog was up, leaves the log untouched.
    if (result != Alert::accepted || !self) co_return;
    co_await m_logger.clear();
    // After a close() during the clear, the screen neither redraws nor toasts.
    if (!self || m_closed) co_return;
    // The snapshot is taken again after the clear instead of waiting for a stream signal.
    takeSnapshot();
    _showToast(QStringLiteral("Logs cleared"));
}

QCoro::Task<> DiagnosticsScreen::_revealLogFile() {
    QPointer<DiagnosticsScreen> self(this);
    const std::optional<QString> path = m_logger.filePath();
    // A logger with no file gets a toast and no D-Bus call.
    if (!path) {
        _showToast(QStringLiteral("Log file not available"));
        co_return;
    }
    // The file manager shows the file selected; without one on the bus, open its folder.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, which is sent empty here.
    call << QStringList{QUrl::fromLocalFile(*path).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString error;
    if (bus.isConnected()) {
        // Not a child of the screen: the call always ends (answer or time-out), and
        // a screen closed meanwhile must not leave this waiting for good.
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
        co_await qCoro(watcher, &QDBusPendingCallWatcher::finished);
        const bool failed = watcher->isError();
        if (failed) error = watcher->error().message();
        // deleteLater, because the watcher is still delivering its finished signal.
        watcher->deleteLater();
        // When the file manager took the call, nothing more is done and no toast is shown.
        if (!failed) co_return;
    } else {
        error = bus.lastError().message();
    }
    // The fallback touches the screen, so it runs only if the screen still exists.
    if (!self) co_return;
    qDebug().noquote() << QStringLiteral(
                              "⚠️ diagnostics: file manager did not answer (%1); opening the folder")
                              .arg(error);
    // The fallback opens the file's folder with the desktop's default handler.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(*path).absolutePath())))
        _showToast(QStringLiteral("Could not reveal: %1")
                       .arg(error.isEmpty() ? QStringLiteral("no file manager") : error));
}

void DiagnosticsScreen::_showToast(const QString& message) {
    // With the screen closed or hidden there is nowhere to show the toast, so the message goes to
    // the debug log instead.
    if (m_closed || !isVisible()) {
        qDebug().noquote() << QStringLiteral("💬 toast (no overlay): %1").arg(message);
        return;
    }
    Toast::show(this, message, 2000);
}
