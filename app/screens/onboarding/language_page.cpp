/*
 * Lays out the language page and keeps two chip rows in step with m_selected: a row of removable
 * chips for the chosen codes in selection order, and a scrolled list of supported languages
 * matching the search query. Toggling or removing a code builds a new list, reports it through
 * m_onChanged, rebuilds the selected row and only re-highlights the list chips. A changed query
 * rebuilds the list from LanguageFilter::matching, swapping it for an empty-state label when
 * nothing matches.
 */
#include "app/screens/onboarding/language_page.h"

#include <QBoxLayout>
#include <QLineEdit>
#include <QScrollArea>

#include "app/global/local_service.h"
#include "app/screens/onboarding/onboarding_parts.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/language_filter.h"
#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

LanguagePage::LanguagePage(QStringList selectedLanguages, std::function<void(QStringList)> onLanguagesChanged,
                           std::function<void()> onNext, QWidget* parent)
    : QWidget(parent), m_selected(std::move(selectedLanguages)), m_onChanged(std::move(onLanguagesChanged)) {
    setObjectName(u"languagePage"_s);
    QVBoxLayout* column = onboarding::pageColumn(this);
    onboarding::addHeader(column, this, onboarding::Glyph::globe, u"Languages"_s,
                          u"Select the languages you speak"_s);
    column->addSpacing(2);
    onboarding::addLine(column, this, u"Leave empty for auto-detect"_s, 12, ui::ColorRole::faintText);
    // The note appears only when local_service reports it is in use.
    if (local_service::inUse()) {
        column->addSpacing(6);
        auto* note = new TextLabel(local_service::languageNote(), 12, ui::ColorRole::secondaryText,
                                   QFont::Medium, this);
        note->setObjectName(u"localServiceNote"_s);
        note->setWordWrap(true);
        note->setAlignment(Qt::AlignCenter);
        column->addWidget(note);
    }
    column->addSpacing(14);

    m_filter = new LanguageFilter(this);
    column->addWidget(m_filter);
    column->addSpacing(10);

    m_selectedArea = new QWidget(this);
    m_selectedArea->setObjectName(u"selectedLanguages"_s);
    m_selectedRow = new FlowLayout(m_selectedArea, 6);
    m_selectedRow->setContentsMargins(0, 0, 0, 8);
    column->addWidget(m_selectedArea);

    auto* content = new QWidget(this);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    m_listArea = new QWidget(content);
    m_list = new FlowLayout(m_listArea, 6);
    contentColumn->addWidget(m_listArea);
    m_empty = new TextLabel(u"No languages found"_s, 13, ui::ColorRole::faintText, QFont::Normal, content);
    m_empty->setObjectName(u"noLanguages"_s);
    m_empty->setAlignment(Qt::AlignCenter);
    contentColumn->addWidget(m_empty);
    contentColumn->addStretch(1);
    // The scroll area gets stretch factor 1, so it takes the page's spare height and the Continue
    // button stays at the bottom.
    QScrollArea* scroll = onboarding::scrollArea(content, this);
    scroll->setObjectName(u"languageList"_s);
    column->addWidget(scroll, 1);
    column->addSpacing(12);

    auto* next = new FilledButton(u"Continue"_s, FilledButton::Style::primary, this);
    next->setObjectName(u"nextButton"_s);
    next->setMinimumHeight(40);
    column->addWidget(next);
    connect(next, &QAbstractButton::clicked, this, [onNext] { onNext(); });

    // Each keystroke rebuilds the whole list; the selection itself is untouched.
    connect(m_filter, &LanguageFilter::queryChanged, this, [this](const QString& text) {
        _searchQuery = text;
        rebuildList();
    });
    rebuildSelected();
    rebuildList();
}

QList<SupportedLanguage> LanguagePage::_filteredLanguages() const {
    return LanguageFilter::matching(_searchQuery);
}

namespace {
// The chips a row holds now (replaced ones are deleted later).
QList<Chip*> chipsOf(const FlowLayout* row) {
    QList<Chip*> chips;
    // Layout items without a widget, or with a widget that is not a Chip, are skipped by the cast.
    for (int i = 0; i < row->count(); ++i) {
        if (auto* chip = qobject_cast<Chip*>(row->itemAt(i)->widget())) chips << chip;
    }
    return chips;
}
}  // namespace

QList<Chip*> LanguagePage::selectedChips() const {
    return chipsOf(m_selectedRow);
}
QList<Chip*> LanguagePage::listChips() const {
    return chipsOf(m_list);
}

Chip* LanguagePage::listChip(const QString& code) const {
    for (Chip* chip : listChips()) {
        // Matches on the code property set in rebuildList, not on the object name.
        if (chip->property("code").toString() == code) return chip;
    }
    return nullptr;
}

Chip* LanguagePage::selectedChip(const QString& code) const {
    // Relies on the selected row holding one chip per code in m_selected order; e.g. selection
    // [en, fr] and code fr give index 1, the second chip, while an unknown code gives -1 and null.
    const int index = int(m_selected.indexOf(code));
    const QList<Chip*> chips = selectedChips();
    return index >= 0 && index < chips.size() ? chips.at(index) : nullptr;
}

void LanguagePage::toggle(const QString& code) {
    // The new list is assigned before the callback runs, so the page's state already matches what
    // the callback receives.
    QStringList next = m_selected;
    // removeAll drops every copy of the code; a new code goes to the end, so selection order is
    // click order.
    if (next.contains(code)) {
        next.removeAll(code);
    } else {
        next.append(code);
    }
    m_selected = next;
    if (m_onChanged) m_onChanged(next);
    rebuildSelected();
    refreshListSelection();
}

void LanguagePage::remove(const QString& code) {
    QStringList next = m_selected;
    // A code not in the selection still reports the unchanged list and rebuilds the row.
    next.removeAll(code);
    m_selected = next;
    if (m_onChanged) m_onChanged(next);
    rebuildSelected();
    refreshListSelection();
}

void LanguagePage::rebuildSelected() {
    m_selectedRow->clear();
    for (const QString& code : std::as_const(m_selected)) {
        auto* chip = new Chip(languageName(code), m_selectedArea);
        chip->setObjectName(u"selected_"_s + code);
        chip->setSelected(true);
        chip->setRemovable(true);
        // Queued: the chip goes away with the rebuild its own click starts.
        connect(
            chip, &QAbstractButton::clicked, this, [this, code] { remove(code); }, Qt::QueuedConnection);
        m_selectedRow->addWidget(chip);
    }
    // The row hides when nothing is selected, so no blank band sits above the list.
    m_selectedArea->setVisible(!m_selected.isEmpty());
}

void LanguagePage::rebuildList() {
    m_list->clear();
    const QList<SupportedLanguage> shown = _filteredLanguages();
    for (const SupportedLanguage& language : shown) {
        auto* chip = new Chip(language.name, m_listArea);
        chip->setObjectName(u"language_"_s + language.code);
        chip->setProperty("code", language.code);
        // Highlight comes from the current selection, so chips rebuilt after a search still show
        // earlier picks.
        chip->setSelected(m_selected.contains(language.code));
        const QString code = language.code;
        // A direct connection is enough here because toggle never rebuilds the list, only
        // refreshes its highlight.
        connect(chip, &QAbstractButton::clicked, this, [this, code] { toggle(code); });
        m_list->addWidget(chip);
    }
    // Exactly one of the list and the "No languages found" label is visible.
    m_listArea->setVisible(!shown.isEmpty());
    m_empty->setVisible(shown.isEmpty());
}

void LanguagePage::refreshListSelection() {
    // The list keeps its chips (and its scroll position); only their highlight follows.
    for (Chip* chip : listChips()) chip->setSelected(m_selected.contains(chip->property("code").toString()));
}
