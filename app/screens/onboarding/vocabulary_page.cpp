/*
 * Runs the custom vocabulary page, which edits its own copy of the term list against the speech
 * service's context budget. Every edit goes through _add or _remove: the Add button, Return in the
 * input when the draft allows it, or a chip click. Each edit updates the list, sets or clears the
 * error, rebuilds the chips and the status row, then pushes the whole list to the callback. Typing
 * only re-runs rebuild, which asks vocabularyDraft for the projected size, the input's length cap
 * and whether adding is blocked.
 */
#include "app/screens/onboarding/vocabulary_page.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QScrollArea>

#include "app/global/vocabulary_budget.h"
#include "app/screens/onboarding/onboarding_parts.h"
#include "app/widgets/card.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

namespace {
// The counter turns orange from 90 % of the budget on.
constexpr int kWarnFrom = sonioxContextCharLimit * 9 / 10;
}  // namespace

// Terms arrive by value and are moved in, so later edits never touch the caller's list.
VocabularyPage::VocabularyPage(QStringList terms, std::function<void(QStringList)> onTermsChanged,
                               std::function<void()> onNext, QWidget* parent)
    : QWidget(parent), _terms(std::move(terms)), m_onChanged(std::move(onTermsChanged)) {
    setObjectName(u"vocabularyPage"_s);
    QVBoxLayout* column = onboarding::pageColumn(this);
    column->addSpacing(8);
    onboarding::addHeader(
        column, this, std::nullopt, u"Custom Vocabulary"_s,
        u"Names, jargon, and proper nouns the transcriber should recognize. Optional — you can add "
        u"more later."_s);
    column->addSpacing(18);

    auto* card = new Card(this);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(16, 14, 16, 12);
    inner->setSpacing(10);
    m_hint = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, card);
    m_hint->setObjectName(u"vocabularyHint"_s);
    m_hint->setWordWrap(true);
    inner->addWidget(m_hint);

    m_chipsArea = new QWidget(card);
    m_chips = new FlowLayout(m_chipsArea, 6);
    QScrollArea* scroll = onboarding::scrollArea(m_chipsArea, card);
    scroll->setObjectName(u"vocabularyTerms"_s);
    scroll->setMaximumHeight(230);
    m_chipsScroll = scroll;
    inner->addWidget(scroll);

    auto* inputRow = new QHBoxLayout();
    m_input = new QLineEdit(card);
    m_input->setObjectName(u"vocabularyInput"_s);
    m_input->setPlaceholderText(u"e.g., Orvanta"_s);
    m_input->setFont(ui::font(13));
    m_input->setMinimumHeight(30);
    inputRow->addWidget(m_input, 1);
    m_add = new FilledButton(u"Add"_s, FilledButton::Style::primary, card);
    m_add->setObjectName(u"addButton"_s);
    inputRow->addWidget(m_add);
    inner->addLayout(inputRow);

    auto* status = new QHBoxLayout();
    m_error = new TextLabel(QString(), 12, ui::ColorRole::error, QFont::Normal, card);
    m_error->setObjectName(u"vocabularyError"_s);
    m_error->setWordWrap(true);
    status->addWidget(m_error, 1);
    m_counter = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Medium, card);
    m_counter->setObjectName(u"vocabularyCounter"_s);
    m_counter->setFont(ui::monospaceFont(12));
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
    status->addWidget(m_counter, 0, Qt::AlignTop);
    inner->addLayout(status);
    column->addWidget(card);
    column->addStretch(1);
    column->addSpacing(16);

    m_continue = new FilledButton(QString(), FilledButton::Style::primary, this);
    m_continue->setObjectName(u"nextButton"_s);
    m_continue->setMinimumHeight(40);
    column->addWidget(m_continue);
    // onNext is copied into the lambda and called on every click; the page does not navigate by
    // itself.
    connect(m_continue, &QAbstractButton::clicked, this, [onNext] { onNext(); });

    connect(m_add, &QAbstractButton::clicked, this, [this] { _add(); });
    // A disabled Add button does not stop returnPressed, so Return repeats the draft's blocked
    // check before adding.
    connect(m_input, &QLineEdit::returnPressed, this, [this] {
        if (!isAddBlocked()) _add();
    });
    // A message stays while the user types; only adding or removing clears it.
    connect(m_input, &QLineEdit::textChanged, this, [this] { rebuild(); });
    // Every widget exists by now: chips first, then the status row. The status row reads the list,
    // the input and the error.
    rebuildChips();
    rebuild();
}

int VocabularyPage::projected() const {
    return vocabularyDraft(_terms, m_input->text()).projected;
}

bool VocabularyPage::isAddBlocked() const {
    return vocabularyDraft(_terms, m_input->text()).addBlocked;
}

void VocabularyPage::rebuild() {
    const VocabularyDraft draft = vocabularyDraft(_terms, m_input->text());
    // The cap comes from vocabularyDraft for the current list and text. It is set only when it
    // differs; Qt's setMaxLength cuts longer text, which would emit textChanged and run rebuild
    // again.
    if (m_input->maxLength() != draft.maxLength) m_input->setMaxLength(draft.maxLength);

    const int count = draft.projected;
    // For a limit of 1000, kWarnFrom is 900. A projected 899 stays secondary, 900 to 999 show the
    // warning colour, and 1000 or more show the error colour.
    m_counter->setText(u"%1 / %2 chars"_s.arg(count).arg(sonioxContextCharLimit));
    m_counter->setColorRole(count >= sonioxContextCharLimit ? ui::ColorRole::error
                            : count >= kWarnFrom            ? ui::ColorRole::warning
                                                            : ui::ColorRole::secondaryText);
    m_add->setEnabled(!draft.addBlocked);
    m_error->setText(_error.value_or(QString()));
    m_error->setVisible(_error.has_value());
    // The button reads "Maybe later" while the list is empty and "Continue" once anything has been
    // added.
    m_continue->setText(_terms.isEmpty() ? u"Maybe later"_s : u"Continue"_s);
}

void VocabularyPage::rebuildChips() {
    m_hint->setText(_terms.isEmpty() ? u"Nothing added yet — try a name, a brand, or a domain term."_s
                                     : u"Tap a word to remove it."_s);
    // All chips are rebuilt after every change, so each chip's captured index i always matches its
    // position in _terms.
    m_chips->clear();
    for (int i = 0; i < _terms.size(); ++i) {
        auto* chip = new Chip(_terms.at(i), m_chipsArea);
        chip->setObjectName(u"termChip"_s);
        chip->setSelected(true);
        chip->setRemovable(true);
        chip->setToolTip(_terms.at(i));
        // Queued: the chip goes away with the rebuild its own click starts.
        connect(
            chip, &QAbstractButton::clicked, this, [this, i] { _remove(i); }, Qt::QueuedConnection);
        m_chips->addWidget(chip);
    }
    // With no terms the scroll area is hidden and only the hint shows.
    m_chipsScroll->setVisible(!_terms.isEmpty());
}

void VocabularyPage::_add() {
    // Surrounding spaces are dropped. Input that is empty after trimming is ignored, and any shown
    // error stays.
    const QString term = m_input->text().trimmed();
    if (term.isEmpty()) return;
    // A refused term stays in the input so it can be edited, and the refusal text becomes the
    // shown error.
    if (std::optional<QString> refusal = vocabularyRefusal(_terms, term)) {
        _error = std::move(refusal);
        rebuild();
        return;
    }
    _terms.append(term);
    _error.reset();
    // Clearing emits textChanged, which runs rebuild once before the chips are rebuilt; the later
    // rebuild sees the final state.
    m_input->clear();
    rebuildChips();
    rebuild();
    _push();
}

void VocabularyPage::_remove(int index) {
    // An index that no longer fits the list is ignored.
    if (index < 0 || index >= _terms.size()) return;
    _terms.removeAt(index);
    _error.reset();
    rebuildChips();
    rebuild();
    _push();
}

void VocabularyPage::_push() {
    // The whole list is sent on each change; with no callback the change stays local.
    if (m_onChanged) m_onChanged(_terms);
}
