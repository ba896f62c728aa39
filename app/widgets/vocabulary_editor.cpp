/*
 * Dialog content that edits the custom vocabulary list. The stored terms plus the field's text go
 * through vocabularyDraft, which gives the counter, the field's length limit and whether Add is
 * blocked; vocabularyRefusal decides whether a term is accepted. Each add or remove rebuilds the
 * chips, refreshes the counter and hands the whole list to the service, then calls onSaved. With
 * showTerms the chips sit in a scroll area whose height is refitted from an event filter on the
 * chip area.
 */
#include "app/widgets/vocabulary_editor.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLineEdit>
#include <QScrollArea>

#include "app/global/vocabulary_budget.h"
#include "app/services/dictation/dictation_service.h"
#include "app/utils/async.h"
#include "app/widgets/alert.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/text_label.h"

namespace {
// The counter turns orange past 90 % of the budget.
constexpr int kWarnAbove = sonioxContextCharLimit * 9 / 10;
constexpr int kTermsMaxHeight = 520;
// In a small window the list gives way down to this, so the field and buttons stay in view.
constexpr int kTermsMinHeight = 60;

// Wants the height set as its maximum: all of the chips, up to the limit.
class TermsScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    // Reporting maximumHeight as the preferred height makes the layout give the list its fitted
    // height, which fitTermsHeight keeps in the maximum.
    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), maximumHeight()}; }
};
}  // namespace

VocabularyEditorDialog::VocabularyEditorDialog(DictationService& service, std::function<void()> onSaved,
                                               bool showTerms, QWidget* parent)
    : QWidget(parent),
      m_service(service),
      m_onSaved(std::move(onSaved)),
      m_showTerms(showTerms),
      _terms(service.contextTerms()) {
    setObjectName(QStringLiteral("vocabularyEditor"));
    setMinimumWidth(260);
    setMaximumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    if (m_showTerms) {
        m_hint = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
        m_hint->setObjectName(QStringLiteral("vocabularyHint"));
        column->addWidget(m_hint);
        auto* scroll = new TermsScroll(this);
        scroll->setObjectName(QStringLiteral("vocabularyTerms"));
        // Zero height until fitTermsHeight measures the chips on the first resize or layout
        // request.
        scroll->setMaximumHeight(0);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        m_chipsArea = new QWidget(scroll);
        m_chips = new FlowLayout(m_chipsArea, 6);
        scroll->setWidget(m_chipsArea);
        // setWidget turns the fill on; the chips sit on the sheet's own background.
        m_chipsArea->setAutoFillBackground(false);
        m_chipsArea->installEventFilter(this);
        m_termsScroll = scroll;
        column->addWidget(scroll);
    }

    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("vocabularyInput"));
    m_input->setPlaceholderText(tr("e.g., Orvanta"));
    m_input->setFont(ui::font(13));
    m_input->setMinimumHeight(30);
    column->addWidget(m_input);

    auto* status = new QHBoxLayout();
    m_errorLabel = new TextLabel(QString(), 12, ui::ColorRole::error, QFont::Normal, this);
    m_errorLabel->setObjectName(QStringLiteral("vocabularyError"));
    m_errorLabel->setWordWrap(true);
    status->addWidget(m_errorLabel, 1);
    m_counter = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Medium, this);
    m_counter->setObjectName(QStringLiteral("vocabularyCounter"));
    m_counter->setFont(ui::monospaceFont(12));
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
    status->addWidget(m_counter, 0, Qt::AlignTop);
    column->addLayout(status);

    // Any edit makes an earlier message obsolete.
    connect(m_input, &QLineEdit::textChanged, this, [this] {
        setError(std::nullopt);
        refresh();
    });
    rebuildChips();
    refresh();
}

bool VocabularyEditorDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_chipsArea && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fitTermsHeight();
    // The scroll bar coming and going narrows the area after the chips were placed: place them again.
    if (watched == m_chipsArea && event->type() == QEvent::Resize) m_chips->setGeometry(m_chipsArea->rect());
    return QWidget::eventFilter(watched, event);
}

// The word list is as tall as its chips, up to its limit; beyond that it scrolls.
void VocabularyEditorDialog::fitTermsHeight() {
    // Height is measured for the viewport width. Example: chips needing 30 px give min = max = 30;
    // chips needing 700 px give max 520 and min 60. The early return stops updateGeometry from
    // feeding events back into this loop when nothing changed.
    const int content = m_chips->heightForWidth(m_termsScroll->viewport()->width());
    const int wanted = qBound(0, content, kTermsMaxHeight);
    const int least = qMin(wanted, kTermsMinHeight);
    if (m_termsScroll->maximumHeight() == wanted && m_termsScroll->minimumHeight() == least) return;
    m_termsScroll->setMinimumHeight(least);
    m_termsScroll->setMaximumHeight(wanted);
    m_termsScroll->updateGeometry();
}

void VocabularyEditorDialog::setAddButton(FilledButton* button) {
    m_addButton = button;
    refresh();
}

int VocabularyEditorDialog::projected() const {
    return vocabularyDraft(_terms, m_input->text()).projected;
}

bool VocabularyEditorDialog::isAddBlocked() const {
    return vocabularyDraft(_terms, m_input->text()).addBlocked;
}

void VocabularyEditorDialog::setError(std::optional<QString> error) {
    _error = std::move(error);
    m_errorLabel->setText(_error.value_or(QString()));
}

void VocabularyEditorDialog::refresh() {
    const VocabularyDraft draft = vocabularyDraft(_terms, m_input->text());
    // The field's length limit follows the budget from vocabularyDraft.
    if (m_input->maxLength() != draft.maxLength) m_input->setMaxLength(draft.maxLength);

    const int count = draft.projected;
    m_counter->setText(tr("%1 / %2 chars").arg(count).arg(sonioxContextCharLimit));
    // Error at or above the limit, warning above 90 %, otherwise the usual caption colour.
    m_counter->setColorRole(count >= sonioxContextCharLimit ? ui::ColorRole::error
                            : count > kWarnAbove            ? ui::ColorRole::warning
                                                            : ui::ColorRole::secondaryText);
    // The constructor calls refresh before show wires the button, so it may still be null.
    if (m_addButton) m_addButton->setEnabled(!draft.addBlocked);
}

void VocabularyEditorDialog::rebuildChips() {
    if (!m_showTerms) return;
    m_hint->setText(_terms.isEmpty() ? tr("You haven't added any custom words yet.")
                                     : tr("Tap a word to remove it."));
    m_chips->clear();
    for (int i = 0; i < _terms.size(); ++i) {
        auto* chip = new Chip(_terms.at(i), m_chipsArea);
        chip->setObjectName(QStringLiteral("termChip"));
        chip->setSelected(true);
        chip->setRemovable(true);
        chip->setToolTip(_terms.at(i));
        // Each chip captures its index; every change rebuilds the chips, so indexes match _terms,
        // and _remove still checks the range.
        connect(chip, &QAbstractButton::clicked, this, [this, i] { _remove(i); });
        m_chips->addWidget(chip);
    }
}

bool VocabularyEditorDialog::_add() {
    const QString term = m_input->text().trimmed();
    // Blank input is refused silently, with no message, so the dialog stays open.
    if (term.isEmpty()) return false;
    if (std::optional<QString> refusal = vocabularyRefusal(_terms, term)) {
        // The refusal is shown and the text is left in the field to be edited.
        setError(std::move(refusal));
        return false;
    }
    _terms.append(term);
    // Clearing fires textChanged, which already clears the error and refreshes.
    m_input->clear();
    setError(std::nullopt);
    rebuildChips();
    refresh();
    _persist();
    return true;
}

void VocabularyEditorDialog::_remove(int index) {
    if (index < 0 || index >= _terms.size()) return;
    _terms.removeAt(index);
    rebuildChips();
    refresh();
    _persist();
}

void VocabularyEditorDialog::_persist() {
    // The controller takes the list before its first wait, so onSaved already sees it.
    runDetached(m_service.setContextTerms(_terms), QStringLiteral("vocabulary save"));
    if (m_onSaved) m_onSaved();
}

QCoro::Task<> VocabularyEditorDialog::show(QWidget* context, std::function<void()> onSaved, bool showTerms,
                                           DictationService* service) {
    // A null service falls back to the app-wide instance.
    DictationService& controller = service ? *service : DictationService::instance();
    auto* alert = new Alert(context, tr("Add Word"));
    auto* editor = new VocabularyEditorDialog(controller, std::move(onSaved), showTerms);
    alert->setContent(editor);
    alert->setInitialFocus(editor->input());
    alert->addAction(tr("Cancel"), Alert::rejected);
    // A result value of its own so the Add press can be told apart from the standard accepted and
    // rejected results.
    constexpr int addResult = 2;
    FilledButton* add = alert->addAction(tr("Add"), addResult, FilledButton::Style::primary, false);
    alert->setDefaultAction(add);
    editor->setAddButton(add);
    connect(alert, &Alert::triggered, editor, [alert, editor](int result) {
        // The dialog closes only when the term was added; a blank or refused term keeps it open.
        if (result == addResult && editor->_add()) alert->done(Alert::accepted);
    });
    // The result is ignored: every change was already saved, so closing with Cancel does not undo
    // added or removed words.
    co_await alert->exec();
}
