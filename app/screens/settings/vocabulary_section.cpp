/*
 * Shows the custom vocabulary as removable chips with a character counter against the context
 * budget. _contextTerms holds the terms, taken from the dictation service at construction.
 * Removing a term updates that list and rebuilds at once, then stores it in the background. Adding
 * opens the vocabulary editor dialog, whose callback reloads the terms from the service.
 */
#include "app/screens/settings/vocabulary_section.h"

#include <QBoxLayout>
#include <QPointer>

#include "app/global/vocabulary_budget.h"
#include "app/screens/settings_parts.h"
#include "app/screens/settings_screen.h"
#include "app/services/dictation/dictation_service.h"
#include "app/utils/async.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"
#include "app/widgets/vocabulary_editor.h"

using namespace settings_ui;

void VocabularySection::build(QVBoxLayout* column) {
    column->addWidget(sectionFrame(buildVocabulary(), QStringLiteral("Custom Vocabulary")));
}

QWidget* VocabularySection::buildVocabulary() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    auto* intro = new TextLabel(QStringLiteral("Add words or phrases to improve recognition:"), 12,
                                ui::ColorRole::secondaryText, QFont::Normal, box);
    intro->setWordWrap(true);
    top->addWidget(intro, 1);
    const int used = sonioxContextCharsUsed(_contextTerms);
    // The counter turns to the error colour at the limit and to the warning colour above nine
    // tenths of it. With a limit of 1000, 900 stays plain, 901 warns and 1000 is an error.
    const ui::ColorRole role = used >= sonioxContextCharLimit           ? ui::ColorRole::error
                               : used > sonioxContextCharLimit * 9 / 10 ? ui::ColorRole::warning
                                                                        : ui::ColorRole::secondaryText;
    auto* counter = new TextLabel(QStringLiteral("%1 / %2 chars").arg(used).arg(sonioxContextCharLimit), 11,
                                  role, QFont::Medium, box);
    counter->setObjectName(QStringLiteral("vocabularyCounter"));
    QFont tabular = ui::monospaceFont(11);
    counter->setFont(tabular);
    top->addWidget(counter, 0, Qt::AlignRight | Qt::AlignTop);
    column->addLayout(top);

    if (!_contextTerms.isEmpty()) {
        auto* chips = new QWidget(box);
        auto* flow = new FlowLayout(chips);
        for (int i = 0; i < _contextTerms.size(); ++i) {
            auto* chip = new Chip(_contextTerms.at(i), chips);
            chip->setObjectName(QStringLiteral("term_%1").arg(i));
            chip->setSelected(true);
            chip->setRemovable(true);
            // Each chip captures its own index. Every removal rebuilds all the chips, so the
            // indices stay in step with _contextTerms.
            connect(chip, &QAbstractButton::clicked, this, [this, i] { _removeTerm(i); });
            flow->addWidget(chip);
        }
        column->addWidget(chips);
    }
    auto* add = new FilledButton(QStringLiteral("+ Add Word"), FilledButton::Style::secondary, box);
    add->setObjectName(QStringLiteral("addWord"));
    connect(add, &QAbstractButton::clicked, this,
            [this] { runDetached(_addWord(), QStringLiteral("settings: add word")); });
    column->addWidget(add, 0, Qt::AlignLeft);
    return box;
}

void VocabularySection::_removeTerm(int index) {
    if (index < 0 || index >= _contextTerms.size()) return;
    // The local list and the card change before the store is awaited. The detached store's outcome
    // is not reflected here.
    _contextTerms.removeAt(index);
    refresh();
    runDetached(dictation().setContextTerms(_contextTerms), QStringLiteral("settings: store vocabulary"));
}

QCoro::Task<> VocabularySection::_addWord() {
    QPointer<VocabularySection> self(this);
    // Started in a statement of its own, then awaited: g++ 12 destroys a by-value
    // argument built inside a co_await expression twice.
    QCoro::Task<> editing = VocabularyEditorDialog::show(
        this,
        [self] {
            // Runs only while the section exists and the page is on screen. The terms are then
            // re-read from the service instead of being patched locally.
            if (!self || !self->isShown()) return;
            self->_contextTerms = self->dictation().contextTerms();
            self->refresh();
        },
        false, &dictation());
    co_await std::move(editing);
}
