/*
 * Shows a modal sheet inside a window. The Alert covers the whole window with a painted barrier
 * and centres a Card holding a title, optional content and a row of action buttons. An event
 * filter makes it follow the window's size and re-centre the sheet when the sheet's layout
 * changes. Closing goes through done, which hides it, gives focus back, emits finished and deletes
 * it later; the destructor emits finished itself if done never ran. exec and message wrap this in
 * a coroutine that resumes with the result on a later event-loop turn.
 */
#include "app/widgets/alert.h"

#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <coroutine>
#include <memory>

#include "app/widgets/card.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

// The parent is the anchor's window, not the anchor, so the barrier can span the whole window and
// openAlerts finds the alert as a direct child. It stays hidden until open.
Alert::Alert(QWidget* anchor, const QString& title)
    : QWidget(anchor->window()), m_window(anchor->window()), m_sheet(new Card(this)) {
    setObjectName(QStringLiteral("alert"));
    setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->setObjectName(QStringLiteral("alertSheet"));
    m_sheet->setRadius(14);

    m_sheetLayout = new QVBoxLayout(m_sheet);
    m_sheetLayout->setContentsMargins(20, 18, 20, 16);
    m_sheetLayout->setSpacing(14);
    auto* heading = new TextLabel(title, 15, ui::ColorRole::text, QFont::DemiBold, m_sheet);
    heading->setObjectName(QStringLiteral("alertTitle"));
    m_sheetLayout->addWidget(heading);
    m_actions = new QHBoxLayout();
    m_actions->setSpacing(8);
    m_actions->addStretch(1);
    m_sheetLayout->addLayout(m_actions);

    // The window filter follows window resizes, and the sheet filter catches layout requests, so a
    // change in content re-centres the sheet.
    m_window->installEventFilter(this);
    m_sheet->installEventFilter(this);
    hide();
}

Alert::~Alert() {
    // Someone awaiting the sheet must not wait forever when the window goes away first.
    if (!m_finished) {
        m_finished = true;
        emit finished(rejected);
    }
}

// Index 1 puts the content after the title and before the actions row; stretch 1 gives it any
// spare height.
void Alert::setContent(QWidget* content) {
    if (m_content) m_content->deleteLater();
    m_content = content;
    content->setParent(m_sheet);
    m_sheetLayout->insertWidget(1, content, 1);
}

// Each button goes after the row's stretch, which pushes the buttons to the right edge.
FilledButton* Alert::addAction(const QString& text, int result, FilledButton::Style style, bool closes) {
    auto* button = new FilledButton(text, style, m_sheet);
    button->setMinimumWidth(88);
    m_actions->addWidget(button);
    connect(button, &QAbstractButton::clicked, this, [this, result, closes] {
        emit triggered(result);
        if (closes) done(result);
    });
    return button;
}

void Alert::setDefaultAction(FilledButton* button) {
    m_default = button;
}

void Alert::setInitialFocus(QWidget* widget) {
    m_initialFocus = widget;
}

// Does nothing once the window is gone. The current focus is stored so done can restore it; the
// sheet is placed before showing, and raise lifts it above sibling widgets.
void Alert::open() {
    if (!m_window) return;
    m_previousFocus = QApplication::focusWidget();
    setGeometry(m_window->rect());
    placeSheet();
    show();
    raise();
    if (m_initialFocus) {
        m_initialFocus->setFocus(Qt::PopupFocusReason);
    } else {
        setFocus(Qt::PopupFocusReason);
    }
}

// Only the first call acts, and after it the destructor skips its own finished. finished is
// emitted before deleteLater, so receivers still see a live alert. Deletion is deferred because
// done can run inside a button's click handler in the sheet.
void Alert::done(int result) {
    if (m_finished) return;
    m_finished = true;
    hide();
    if (m_previousFocus) m_previousFocus->setFocus(Qt::PopupFocusReason);
    emit finished(result);
    deleteLater();
}

namespace {

// Waits for the alert's answer, or for the alert to go away unanswered (its
// window closed under it), which counts as "rejected": a wait that could
// never end would keep its caller's state for good. Either way the caller
// resumes on a later turn of the event loop, never inside the destructor.
struct AnswerAwaiter {
    Alert* alert;
    int* result;

    bool await_ready() const noexcept { return false; }
    // Two queued connections race to resume the coroutine: finished delivers the answer, destroyed
    // delivers rejected. A normal close fires both, because done emits finished and deleteLater
    // then destroys the alert, so the shared flag lets only the first one resume. Queuing through
    // qApp resumes on a later event-loop turn.
    void await_suspend(std::coroutine_handle<> handle) {
        auto resumed = std::make_shared<bool>(false);
        auto resume = [handle, resumed, target = result](int answer) {
            if (*resumed) return;
            *resumed = true;
            *target = answer;
            handle.resume();
        };
        QObject::connect(alert, &Alert::finished, qApp, resume, Qt::QueuedConnection);
        QObject::connect(
            alert, &QObject::destroyed, qApp, [resume] { resume(Alert::rejected); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

}  // namespace

// If the alert is already closed or deleted when open returns, no finished signal will come, so
// the result is rejected without suspending.
QCoro::Task<int> Alert::exec() {
    QPointer<Alert> self(this);
    open();
    if (!self || self->m_finished) co_return rejected;
    int result = rejected;
    co_await AnswerAwaiter{this, &result};
    co_return result;
}

// The body label starts without a parent, and setContent adopts it. Each action closes the sheet
// with its own result.
QCoro::Task<int> Alert::message(QWidget* anchor, QString title, QString text, QList<Action> actions) {
    auto* alert = new Alert(anchor, title);
    auto* body = new TextLabel(text, 13, ui::ColorRole::secondaryText);
    body->setObjectName(QStringLiteral("alertMessage"));
    body->setWordWrap(true);
    body->setMinimumWidth(300);
    body->setMaximumWidth(380);
    alert->setContent(body);
    FilledButton* last = nullptr;
    for (const Action& action : actions) last = alert->addAction(action.text, action.result, action.style);
    // The last action is the default one (Return), and has the focus.
    if (last) {
        alert->setDefaultAction(last);
        alert->setInitialFocus(last);
    }
    co_return co_await alert->exec();
}

// Only direct children of the window count, which is where the constructor places each alert.
// Finished and hidden alerts are left out.
QList<Alert*> Alert::openAlerts(QWidget* window) {
    QList<Alert*> open;
    if (!window) return open;
    for (Alert* alert : window->findChildren<Alert*>(Qt::FindDirectChildrenOnly)) {
        if (!alert->isFinished() && alert->isVisible()) open.append(alert);
    }
    return open;
}

void Alert::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::color(ui::ColorRole::barrier, this));
}

// Example: a 400×300 window and a sheet wanting 500×200 give a 368×200 sheet at (16, 50), which
// keeps a margin of at least 16 pixels on each side.
void Alert::placeSheet() {
    // Its preferred size, never larger than the window allows.
    const QSize hint = m_sheet->sizeHint();
    const int w = qMin(hint.width(), width() - 32);
    const int h = qMin(hint.height(), height() - 32);
    const QRect wanted((width() - w) / 2, (height() - h) / 2, w, h);
    if (m_sheet->geometry() != wanted) m_sheet->setGeometry(wanted);
}

void Alert::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeSheet();
}

void Alert::mousePressEvent(QMouseEvent* event) {
    // Clicks inside the sheet never get here (its children take them or the sheet swallows them).
    if (!m_sheet->geometry().contains(event->position().toPoint())) {
        if (m_dismissible) done(rejected);
        return;
    }
    event->accept();
}

void Alert::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        // Escape is accepted even when the sheet is not dismissible, so it does not reach the
        // window underneath.
        case Qt::Key_Escape:
            if (m_dismissible) done(rejected);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_default && m_default->isEnabled()) m_default->click();
            event->accept();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// A resized window resizes the alert, and the alert's resizeEvent re-centres the sheet. Events are
// passed on, not consumed.
bool Alert::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize) setGeometry(m_window->rect());
    if (watched == m_sheet && event->type() == QEvent::LayoutRequest) placeSheet();
    return QWidget::eventFilter(watched, event);
}

bool Alert::focusNextPrevChild(bool next) {
    // Tab cycles through the sheet only; the screen underneath is out of reach.
    QList<QWidget*> chain;
    for (QWidget* w : m_sheet->findChildren<QWidget*>()) {
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) chain.append(w);
    }
    if (chain.isEmpty()) return true;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    // Focus wraps around. With three widgets, Tab from index 2 goes to 0 and Shift-Tab from 0 goes
    // to 2; focus outside the sheet goes to the first widget.
    const qsizetype nextIndex = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    chain.at(nextIndex)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}
