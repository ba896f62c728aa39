/*
 * Builds the two hotkey dialogs that run inside an Alert: one edits or resets a single mode's
 * hotkey, the other captures a new combination and picks the template it triggers.
 * HotkeyCaptureBase takes every key event, feeds it to a HotkeyCapture and then calls the
 * subclass's refresh, which repaints the CaptureBox, sets the warning line and enables or disables
 * Save. Each static show builds the Alert, its actions and the dialog, then calls attach so
 * refresh can reach the Save button. It reads the capture inside the triggered handler before
 * awaiting exec's result. Conflicts are checked against the dictation hotkey first and only then
 * through the caller's conflictFor callback.
 */
#include "app/screens/hotkey_capture_dialogs.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>

#include "app/utils/hotkey_display.h"
#include "app/widgets/alert.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/list_row.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

namespace {

// Action codes that the Save and Reset buttons report through triggered and exec; show compares
// exec's result against them.
constexpr int saveResult = 2;
constexpr int resetResult = 3;
// Shown in the box when nothing is held or captured; in the edit dialog, only when there is also
// no current hotkey.
const QString kWaiting = QStringLiteral("Waiting for keys…");

// Warning text used by both dialogs when the conflict callback returns a name; a non-empty warning
// also disables Save.
QString alreadyBound(const QString& name) {
    return QStringLiteral(
               "Already bound to \"%1\". Pick a different combo or remove it from that template first.")
        .arg(name);
}

// Swatch colour of a template row: the first "#" dropped, nothing trimmed.
QColor rowSwatch(const QString& colorHex) {
    // Only the first '#' is removed, wherever it sits: "#3F51B5" becomes "3F51B5", and "a#b#c"
    // becomes "ab#c".
    QString hex = colorHex;
    const qsizetype hash = hex.indexOf(QLatin1Char('#'));
    if (hash >= 0) hex.remove(hash, 1);
    // Surrounding whitespace is not trimmed away; it sends the row to a fixed fallback colour
    // instead. " #abc" leaves " abc", which differs from its trimmed form.
    if (hex != hex.trimmed()) return QColor(0x3F, 0x51, 0xB5);
    return ui::parseColorHex(hex);
}

}  // namespace

// ---- box ----

CaptureBox::CaptureBox(QWidget* focusTarget, QWidget* parent) : QWidget(parent), m_focusTarget(focusTarget) {
    // Expands sideways at a fixed height of at least 56 pixels, which matches the height in
    // sizeHint.
    setObjectName(QStringLiteral("captureBox"));
    setMinimumHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CaptureBox::setText(const QString& text, bool captured) {
    m_text = text;
    m_captured = captured;
    update();
}

void CaptureBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    const QColor accent = ui::color(ui::ColorRole::accent, dark);
    // Inset by one pixel so the border pen, up to 2 pixels wide, is not clipped at the widget
    // edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // A captured combination gets a 2-pixel accent border and an accent-tinted fill; otherwise the
    // box gets a 1-pixel border on a neutral grey fill chosen per theme.
    painter.setPen(QPen(m_captured ? accent : ui::color(ui::ColorRole::border, dark), m_captured ? 2 : 1));
    painter.setBrush(m_captured ? ui::withAlpha(accent, dark ? 0.22 : 0.10)
                                : (dark ? QColor(0x2C, 0x2C, 0x2E) : QColor(0xF2, 0xF2, 0xF7)));
    painter.drawRoundedRect(box, 10, 10);
    painter.setFont(ui::monospaceFont(16, QFont::DemiBold));
    painter.setPen(m_captured ? accent : ui::color(ui::ColorRole::text, dark));
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

void CaptureBox::mousePressEvent(QMouseEvent* event) {
    // Clicking the box hands focus back to the capture widget, for example after the search field
    // had it, so the next key events reach the capture; accepting keeps the click from propagating
    // to the parent.
    if (m_focusTarget) m_focusTarget->setFocus(Qt::MouseFocusReason);
    event->accept();
}

// ---- shared capture ----

HotkeyCaptureBase::HotkeyCaptureBase(QWidget* parent) : QWidget(parent) {
    // StrongFocus lets both Tab and a click give this widget the keyboard, and it must have focus
    // to receive key events at all.
    setFocusPolicy(Qt::StrongFocus);
}

void HotkeyCaptureBase::attach(Alert* alert, FilledButton* save) {
    m_alert = alert;
    m_save = save;
    // Runs refresh once m_save is set, so Save starts enabled or disabled to match the current
    // capture; before attach, refresh skips the button.
    refresh();
}

bool HotkeyCaptureBase::event(QEvent* event) {
    // Tab and Backtab are keys of a hotkey here, not focus moves.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        // Accepting ShortcutOverride makes Qt deliver the key as a KeyPress here instead of firing
        // an application shortcut, so a combination such as Ctrl+S can be captured.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // KeyPress goes straight to keyPressEvent, which bypasses QWidget::event's handling that
        // would turn Tab and Backtab into focus changes.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return true;
    }
    return QWidget::event(event);
}

void HotkeyCaptureBase::keyPressEvent(QKeyEvent* event) {
    event->accept();
    // Only a first, non-repeated Escape press closes the dialog with the rejected code; an
    // auto-repeated Escape goes on to the capture like any other event.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
        if (m_alert) m_alert->done(Alert::rejected);
        return;
    }
    // Each key event is translated and applied to the capture, and only then does refresh redraw
    // from the new state.
    m_capture.handle(HotkeyCapture::fromKeyEvent(*event));
    refresh();
}

void HotkeyCaptureBase::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    // The release of Escape is dropped, so the capture never sees an Escape key-up.
    if (event->key() == Qt::Key_Escape) return;
    m_capture.handle(HotkeyCapture::fromKeyEvent(*event));
    refresh();
}

// ---- capture dialog ----

QCoro::Task<std::optional<_HotkeyEditResult>> _HotkeyCaptureDialog::show(QWidget* context, Options options) {
    // canReset is read before options is moved into the dialog.
    const bool canReset = options.canReset;
    auto* alert = new Alert(context, QStringLiteral("Hotkey for \"%1\"").arg(options.modeName));
    auto* dialog = new _HotkeyCaptureDialog(std::move(options));
    alert->setContent(dialog);
    alert->setInitialFocus(dialog);
    if (canReset) {
        alert->addAction(QStringLiteral("Reset"), resetResult, FilledButton::Style::destructive)
            ->setObjectName(QStringLiteral("resetButton"));
    }
    alert->addAction(QStringLiteral("Cancel"), Alert::rejected)
        ->setObjectName(QStringLiteral("cancelButton"));
    FilledButton* save = alert->addAction(QStringLiteral("Save"), saveResult, FilledButton::Style::primary);
    save->setObjectName(QStringLiteral("saveButton"));
    alert->setDefaultAction(save);
    dialog->attach(alert, save);
    QString combo;
    // The handler runs when an action is triggered, before exec resumes this coroutine, so the
    // combination is read while the dialog still exists; combo lives in this coroutine's frame
    // until it returns.
    QObject::connect(alert, &Alert::triggered, dialog, [dialog, &combo](int result) {
        if (result == saveResult) combo = dialog->capture().saveString();
    });
    const int result = co_await alert->exec();
    // Reset wins and carries no combination. Save counts only with a non-empty combination, and
    // any other result, such as Cancel or dismissal, yields no result.
    if (result == resetResult) co_return _HotkeyEditResult{std::nullopt, true};
    if (result == saveResult && !combo.isEmpty()) co_return _HotkeyEditResult{combo, false};
    co_return std::nullopt;
}

_HotkeyCaptureDialog::_HotkeyCaptureDialog(Options options, QWidget* parent)
    : HotkeyCaptureBase(parent), m_options(std::move(options)) {
    setObjectName(QStringLiteral("hotkeyCaptureDialog"));
    setMinimumWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new TextLabel(QStringLiteral("Press the keys you want to use as the hotkey."), 13,
                                    ui::ColorRole::text, QFont::Normal, this));
    m_box = new CaptureBox(this, this);
    column->addWidget(m_box);
    m_hint = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_hint->setObjectName(QStringLiteral("captureHint"));
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);
    m_warning = new TextLabel(QString(), 12, ui::ColorRole::warning, QFont::Normal, this);
    m_warning->setObjectName(QStringLiteral("captureWarning"));
    m_warning->setWordWrap(true);
    column->addWidget(m_warning);
    // The catalog default line is added only when a default is given, and its text never changes
    // afterwards.
    if (!m_options.catalogDefault.isEmpty()) {
        auto* catalog = new TextLabel(QStringLiteral("Catalog default: %1").arg(m_options.catalogDefault), 11,
                                      ui::ColorRole::faintText, QFont::Normal, this);
        catalog->setObjectName(QStringLiteral("catalogDefault"));
        column->addWidget(catalog);
    }
    // m_save is still null here, so this first refresh sets the box, hint and warning but leaves
    // the Save button to attach.
    refresh();
}

QString _HotkeyCaptureDialog::hint() const {
    return m_hint->text();
}

QString _HotkeyCaptureDialog::warning() const {
    // Visibility is tied to a non-empty text by refresh; isVisible is also false while the dialog
    // itself is not shown, so the result is then "".
    return m_warning->isVisible() ? m_warning->text() : QString();
}

void _HotkeyCaptureDialog::refresh() {
    const bool captured = m_capture.hasCombo();
    QString text;
    // Order of precedence for the box text: keys held now, then a captured combination, then the
    // existing hotkey as "Current: …", then the waiting text. Only a capture draws the box as
    // captured.
    if (m_capture.isHolding()) {
        text = m_capture.heldHuman();
    } else if (captured) {
        text = m_capture.capturedHuman();
    } else if (!m_options.currentHotkey.isEmpty()) {
        text = QStringLiteral("Current: %1").arg(hotkey::combinationText(m_options.currentHotkey));
    } else {
        text = kWaiting;
    }
    m_box->setText(text, captured);
    m_hint->setText(
        captured ? QStringLiteral("Tap Save to use this combo, or press a different combo to replace it.")
                 : QStringLiteral("Hold modifier(s) (%1) plus optionally a key.")
                       .arg(hotkey::modifierNamesHint()));
    QString warning;
    const QString save = m_capture.saveString();
    // The dictation check compares the save string case-insensitively, so "ctrl+shift+k" matches
    // "Ctrl+Shift+K". It comes first; conflictFor is asked only when it does not match.
    if (captured && !m_options.dictationHotkey.isEmpty() &&
        save.compare(m_options.dictationHotkey, Qt::CaseInsensitive) == 0) {
        warning = QStringLiteral(
                      "This is your default dictation hotkey (%1). Pick a different combo so they don't "
                      "conflict.")
                      .arg(hotkey::combinationText(m_options.dictationHotkey));
    } else if (captured && m_options.conflictFor) {
        if (auto name = m_options.conflictFor(save)) warning = alreadyBound(*name);
    }
    // blocked is fixed before the unsupported-key text is added, so that message informs the user
    // without disabling Save.
    const bool blocked = !warning.isEmpty();
    if (warning.isEmpty() && m_capture.unsupportedKeyPressed()) warning = unsupportedKeyText;
    m_warning->setText(warning);
    m_warning->setVisible(!warning.isEmpty());
    // Save needs a captured combination with neither a dictation nor a binding conflict.
    if (m_save) m_save->setEnabled(captured && !blocked);
}

// ---- first dialog ----

QCoro::Task<std::optional<_HotkeyFirstResult>> _HotkeyFirstDialog::show(QWidget* context,
                                                                        QList<PostProcessMode> templates,
                                                                        QString dictationHotkey,
                                                                        ConflictFor conflictFor) {
    auto* alert = new Alert(context, QStringLiteral("Add hotkey"));
    auto* dialog =
        new _HotkeyFirstDialog(std::move(templates), std::move(dictationHotkey), std::move(conflictFor));
    alert->setContent(dialog);
    alert->setInitialFocus(dialog);
    alert->addAction(QStringLiteral("Cancel"), Alert::rejected)
        ->setObjectName(QStringLiteral("cancelButton"));
    FilledButton* save = alert->addAction(QStringLiteral("Save"), saveResult, FilledButton::Style::primary);
    save->setObjectName(QStringLiteral("saveButton"));
    alert->setDefaultAction(save);
    dialog->attach(alert, save);
    std::optional<_HotkeyFirstResult> picked;
    // A result is recorded only when a template is selected at the moment Save triggers; the
    // combination is read then, while the dialog still exists.
    QObject::connect(alert, &Alert::triggered, dialog, [dialog, &picked](int result) {
        if (result == saveResult && dialog->selectedModeId())
            picked = _HotkeyFirstResult{dialog->capture().saveString(), *dialog->selectedModeId()};
    });
    const int result = co_await alert->exec();
    // Needs Save, a recorded pick and a non-empty combination; anything else yields no result.
    if (result == saveResult && picked && !picked->combo.isEmpty()) co_return picked;
    co_return std::nullopt;
}

_HotkeyFirstDialog::_HotkeyFirstDialog(QList<PostProcessMode> templates, QString dictationHotkey,
                                       ConflictFor conflictFor, QWidget* parent)
    : HotkeyCaptureBase(parent),
      m_templates(std::move(templates)),
      m_dictationHotkey(std::move(dictationHotkey)),
      m_conflictFor(std::move(conflictFor)) {
    setObjectName(QStringLiteral("hotkeyFirstDialog"));
    setMinimumWidth(280);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new TextLabel(QStringLiteral("Step 1: Press the keys you want."), 13,
                                    ui::ColorRole::text, QFont::DemiBold, this));
    m_box = new CaptureBox(this, this);
    column->addWidget(m_box);
    m_warning = new TextLabel(QString(), 12, ui::ColorRole::warning, QFont::Normal, this);
    m_warning->setObjectName(QStringLiteral("captureWarning"));
    m_warning->setWordWrap(true);
    column->addWidget(m_warning);
    column->addWidget(new TextLabel(QStringLiteral("Step 2: Pick which template this hotkey triggers."), 13,
                                    ui::ColorRole::text, QFont::DemiBold, this));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("templateSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search templates"));
    // Every edit stores the query and rebuilds the rows from scratch.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _templateQuery = text;
        rebuildRows();
    });
    // Return or Escape in the field hands the keyboard back to the capture.
    connect(m_search, &QLineEdit::returnPressed, this, [this] { setFocus(Qt::OtherFocusReason); });
    column->addWidget(m_search);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(180);
    // The scroll area takes no focus, so the keyboard stays with the capture.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QWidget;
    m_rows->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(2);
    scroll->setWidget(m_rows);
    column->addWidget(scroll);
    // The rows are built first so that the list or its empty-state label exists. m_save is still
    // null, so refresh leaves the Save button to attach.
    rebuildRows();
    refresh();
}

QString _HotkeyFirstDialog::warning() const {
    return m_warning->isVisible() ? m_warning->text() : QString();
}

QList<PostProcessMode> _HotkeyFirstDialog::filteredTemplates() const {
    // Matches names as case-insensitive substrings after trimming the query: "  Mail " becomes
    // "mail" and matches "Email reply". A blank query keeps every template in its original order.
    const QString query = _templateQuery.trimmed().toLower();
    QList<PostProcessMode> shown;
    for (const PostProcessMode& mode : m_templates) {
        if (query.isEmpty() || mode.name.toLower().contains(query)) shown << mode;
    }
    return shown;
}

void _HotkeyFirstDialog::selectMode(const QString& id) {
    // The rows are rebuilt so the current mark moves. refresh then re-runs the conflict check,
    // which receives the selected id, and the Save rule, which needs a selection.
    _selectedModeId = id;
    rebuildRows();
    refresh();
}

void _HotkeyFirstDialog::rebuildRows() {
    // Calling takeAt(0) until the layout is empty removes every item, including the trailing
    // stretch from the previous rebuild, whose item is deleted without a widget.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Off the tree at once, so nothing finds the old widget before it goes.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    const QList<PostProcessMode> shown = filteredTemplates();
    // When the filter matches nothing, a single "No template matches." label stands in for the
    // rows.
    if (shown.isEmpty()) {
        auto* none = new TextLabel(QStringLiteral("No template matches."), 12, ui::ColorRole::secondaryText,
                                   QFont::Normal, m_rows);
        none->setObjectName(QStringLiteral("noTemplate"));
        m_rowsLayout->addWidget(none);
    }
    for (const PostProcessMode& mode : shown) {
        auto* row = new ListRow(mode.name, m_rows);
        row->setSwatch(rowSwatch(mode.colorHex), 12);
        row->setMark(ListRow::Mark::checkCircle);
        row->setCurrent(_selectedModeId == mode.id);
        // Clicking a row must not take the keyboard from the capture.
        row->setFocusPolicy(Qt::NoFocus);
        row->setObjectName(QStringLiteral("template_%1").arg(mode.id));
        // The id is copied for each row, so each lambda selects its own template.
        const QString id = mode.id;
        connect(row, &QAbstractButton::clicked, this, [this, id] { selectMode(id); });
        m_rowsLayout->addWidget(row);
    }
    // The stretch packs the rows at the top of the scroll area.
    m_rowsLayout->addStretch(1);
}

void _HotkeyFirstDialog::refresh() {
    // With no capture, the box shows the waiting text until keys are held, and then it shows the
    // held keys.
    const bool captured = m_capture.hasCombo();
    // A captured combination stays on show while other keys are held.
    const QString text = captured                 ? m_capture.capturedHuman()
                         : !m_capture.isHolding() ? kWaiting
                                                  : m_capture.heldHuman();
    m_box->setText(text, captured);
    const QString combo = m_capture.saveString();
    QString warning;
    if (captured && !m_dictationHotkey.isEmpty() &&
        combo.compare(m_dictationHotkey, Qt::CaseInsensitive) == 0) {
        warning = QStringLiteral("This is your default dictation hotkey (%1). Pick a different combo.")
                      .arg(hotkey::combinationText(m_dictationHotkey));
    } else if (captured && m_conflictFor) {
        // The conflict callback also gets the selected mode id, which is empty while no template
        // has been picked.
        if (auto name = m_conflictFor(combo, _selectedModeId)) warning = alreadyBound(*name);
    }
    const bool blocked = !warning.isEmpty();
    if (warning.isEmpty() && m_capture.unsupportedKeyPressed()) warning = unsupportedKeyText;
    m_warning->setText(warning);
    m_warning->setVisible(!warning.isEmpty());
    // Unlike the edit dialog, Save here also needs a selected template.
    if (m_save) m_save->setEnabled(captured && _selectedModeId.has_value() && !blocked);
}
