/*
 * Shows the dictation history as a scrolling column of cards, one per entry, each with Copy,
 * Insert and Delete. The header holds Back and Delete all. The screen keeps no entries of its own.
 * Each changed signal from DictationHistory makes redraw() rebuild the whole scroll content from
 * m_history.entries(). Each card action captures only the entry id and looks it up again, so a
 * click on an entry removed meanwhile does nothing. Coroutine actions hold a QPointer to the
 * screen and check it and m_closed after every await, because the screen can be popped while they
 * wait.
 */
#include "app/screens/history/history_screen.h"

#include <QBoxLayout>
#include <QDebug>
#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>

#include "app/global/duration_format.h"
#include "app/screens/navigation.h"
#include "app/services/dictation/text_injector.h"
#include "app/utils/async.h"
#include "app/widgets/alert.h"
#include "app/widgets/card.h"
#include "app/widgets/link_button.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "app/widgets/toast.h"

using namespace Qt::StringLiterals;

namespace {

// 0 days means history is off. 1 gives the singular, and for example 7 gives "Kept for 7 days".
QString keptText(int days) {
    if (days == 0) return u"History is off — this run's dictations only"_s;
    return days == 1 ? u"Kept for 1 day"_s : u"Kept for %1 days"_s.arg(days);
}

LinkButton* action(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new LinkButton(text, parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

HistoryScreen::HistoryScreen(DictationHistory& history, bool restoreClipboard, QWidget* parent)
    : QWidget(parent), m_history(history), m_restoreClipboard(restoreClipboard) {
    setObjectName(u"historyScreen"_s);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 16, 10);
    auto* back = action(u"‹ Back"_s, u"backButton"_s, this);
    connect(back, &QAbstractButton::clicked, this, &HistoryScreen::close);
    header->addWidget(back, 1, Qt::AlignLeft);
    header->addWidget(new TextLabel(u"History"_s, 17, ui::ColorRole::text, QFont::DemiBold, this));
    auto* deleteAll = action(u"Delete all"_s, u"deleteAllButton"_s, this);
    connect(deleteAll, &QAbstractButton::clicked, this,
            [this] { runDetached(removeAll(), u"history: delete all"_s); });
    m_deleteAll = deleteAll;
    header->addWidget(deleteAll, 1, Qt::AlignRight);
    column->addLayout(header);
    m_kept = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_kept->setObjectName(u"keptText"_s);
    m_kept->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_kept);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(u"historyScroll"_s);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_scroll, 1);
    connect(&m_history, &DictationHistory::changed, this, &HistoryScreen::redraw);
    redraw();
}

QString HistoryScreen::entryCaption(const HistoryEntry& entry) {
    // The locale is fixed, so the month abbreviation is English whatever the system locale. The
    // time is shown in 24-hour form.
    const QString when =
        QLocale(QLocale::English, QLocale::UnitedStates).toString(entry.at.toLocalTime(), u"MMM d, HH:mm"_s);
    // An entry with no mode is labelled "Raw dictation".
    QStringList parts{when, entry.mode.isEmpty() ? u"Raw dictation"_s : entry.mode};
    // A positive duration shows at least 1 second: 0.4 rounds to 0 and qMax raises it to 1. A
    // duration of 0 or less adds no part.
    if (entry.seconds > 0) parts << formatDurationFromSeconds(qMax<qint64>(1, qRound64(entry.seconds)));
    if (entry.recovered) parts << u"recovered"_s;
    // Parts are joined with " · ", for example time, mode, duration and "recovered" when all
    // apply.
    return parts.join(u" · "_s);
}

void HistoryScreen::redraw() {
    // A copy of the entries is taken, so the loop below is unaffected by later changes to the
    // history.
    const QList<HistoryEntry> entries = m_history.entries();
    m_kept->setText(keptText(m_history.retentionDays()));
    // Delete all is hidden while there is nothing to delete.
    m_deleteAll->setVisible(!entries.isEmpty());
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 10, 20, 20);
    column->setSpacing(10);
    if (entries.isEmpty()) {
        // An empty list shows one text when retention is 0 (history off) and another when there
        // are simply no entries yet.
        auto* empty = new TextLabel(m_history.retentionDays() == 0 ? offText : emptyText, 14,
                                    ui::ColorRole::secondaryText, QFont::Normal, content);
        empty->setObjectName(u"emptyText"_s);
        empty->setAlignment(Qt::AlignCenter);
        empty->setWordWrap(true);
        column->addSpacing(40);
        column->addWidget(empty);
    }
    for (const HistoryEntry& entry : entries) column->addWidget(entryCard(entry, content));
    column->addStretch(1);
    // The old content is deleted later rather than at once, so a button inside it whose click led
    // here is not destroyed while its handler runs.
    if (QWidget* old = m_scroll->takeWidget()) old->deleteLater();
    m_scroll->setWidget(content);
}

QWidget* HistoryScreen::entryCard(const HistoryEntry& entry, QWidget* parent) {
    auto* card = new Card(parent);
    // The name and property carry the entry id, so a card can be found by id.
    card->setObjectName(u"entry-%1"_s.arg(entry.id));
    card->setProperty("entryId", entry.id);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(14, 10, 14, 8);
    column->setSpacing(4);
    auto* caption = new TextLabel(entryCaption(entry), 11, ui::ColorRole::secondaryText, QFont::Normal, card);
    caption->setObjectName(u"caption"_s);
    column->addWidget(caption);
    auto* text = new TextLabel(entry.text, 13, ui::ColorRole::text, QFont::Normal, card);
    text->setObjectName(u"text"_s);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setTextFormat(Qt::PlainText);
    column->addWidget(text);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(14);
    // Handlers capture only the id, not the entry, so each action reads the current entry when
    // clicked.
    const qint64 id = entry.id;
    auto* copyButton = action(u"Copy"_s, u"copyButton"_s, card);
    connect(copyButton, &QAbstractButton::clicked, this,
            [this, id] { runDetached(copy(id), u"history: copy"_s); });
    auto* insertButton = action(u"Insert"_s, u"insertButton"_s, card);
    insertButton->setToolTip(u"Paste into the window you were in before"_s);
    connect(insertButton, &QAbstractButton::clicked, this,
            [this, id] { runDetached(insert(id), u"history: insert"_s); });
    auto* deleteButton = action(u"Delete"_s, u"deleteButton"_s, card);
    connect(deleteButton, &QAbstractButton::clicked, this, [this, id] { remove(id); });
    actions->addWidget(copyButton);
    actions->addWidget(insertButton);
    actions->addStretch(1);
    actions->addWidget(deleteButton);
    column->addLayout(actions);
    return card;
}

std::optional<HistoryEntry> HistoryScreen::find(qint64 id) {
    // This is a linear search over a fresh copy of the entries. A missing id gives none, and
    // callers then do nothing.
    for (const HistoryEntry& entry : m_history.entries()) {
        if (entry.id == id) return entry;
    }
    return std::nullopt;
}

QCoro::Task<> HistoryScreen::copy(qint64 id) {
    const std::optional<HistoryEntry> entry = find(id);
    if (!entry) co_return;
    QPointer<HistoryScreen> self(this);
    // The entry was copied out before the await, so its text stays valid even if the screen goes
    // away.
    const bool copied = co_await TextInjector::copyText(entry->text);
    if (!self || m_closed) co_return;
    Toast::show(this, copied ? u"Copied"_s : u"The clipboard is not available"_s);
}

QCoro::Task<> HistoryScreen::insert(qint64 id) {
    const std::optional<HistoryEntry> entry = find(id);
    if (!entry) co_return;
    QPointer<HistoryScreen> self(this);
    QPointer<QWidget> ownWindow(window());
    // Minimising hands the focus back to the window that had it before, which is where the paste
    // should land.
    ownWindow->showMinimized();
    QElapsedTimer waited;
    // The loop polls every 20 ms until the window loses activation, disappears or focusWaitMs runs
    // out.
    waited.start();
    while (ownWindow && ownWindow->isActiveWindow() && waited.elapsed() < focusWaitMs) co_await delay(20);
    if (!self || m_closed) co_return;
    // If the window still has focus, or the window is gone, the code falls back to copying instead
    // of pasting.
    if (!ownWindow || ownWindow->isActiveWindow()) {
        // Nobody took the focus: pasting now would land in our own window.
        if (ownWindow) ownWindow->showNormal();
        const bool copied = co_await TextInjector::copyText(entry->text);
        if (!self || m_closed) co_return;
        Toast::show(this,
                    copied ? u"Copied — click where it should go and press Ctrl+V"_s
                           : u"The clipboard is not available"_s,
                    4000);
        co_return;
    }
    // The paste runs even if the screen is closed meanwhile, since it uses only the copied text.
    // m_restoreClipboard is passed through to it.
    const PasteOutcome outcome = co_await TextInjector::pasteText(entry->text, m_restoreClipboard);
    if (outcome == PasteOutcome::clipboardFailed)
        qWarning().noquote() << u"⚠️ history: the clipboard was not available — nothing inserted"_s;
}

void HistoryScreen::remove(qint64 id) {
    // The screen updates through the history's changed signal, not here.
    m_history.remove(id);
}

QCoro::Task<> HistoryScreen::removeAll() {
    QPointer<HistoryScreen> self(this);
    const QString title = u"Delete All Dictations?"_s;
    const QString text = u"The text of every dictation in the history is deleted."_s;
    QList<Alert::Action> actions;
    actions.append(Alert::Action{u"Cancel"_s, Alert::rejected, FilledButton::Style::secondary});
    actions.append(Alert::Action{u"Delete All"_s, Alert::accepted, FilledButton::Style::destructive});
    // Started in a statement of its own, then awaited: g++ 12 mishandles arguments built inside co_await.
    QCoro::Task<int> asking = Alert::message(this, title, text, actions);
    const int choice = co_await std::move(asking);
    // Cancel, or a screen destroyed while the dialog was open, leaves the history as it is.
    if (!self || choice != Alert::accepted) co_return;
    m_history.clear();
}

void HistoryScreen::close() {
    // Repeated calls do nothing. The flag also tells running coroutines to stop touching the
    // screen.
    if (m_closed) return;
    m_closed = true;
    navigation::pop(this);
}
