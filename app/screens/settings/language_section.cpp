/*
 * Builds the language picker: an intro, an optional note about the local service, a search filter
 * and a body. The body holds a row of selected chips, a scrollable list of matching languages and
 * a holder for the Save button. A search rebuilds the body through fillLanguageBody. A tap on a
 * chip goes through toggleLanguage to refreshLanguageSelection, which updates only the selection
 * marks and the two holders. _saveLanguages stores the choice in the dictation service.
 */
#include "app/screens/settings/language_section.h"

#include <QBoxLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>

#include "app/global/languages.h"
#include "app/global/local_service.h"
#include "app/screens/settings_parts.h"
#include "app/screens/settings_screen.h"
#include "app/services/dictation/dictation_service.h"
#include "app/utils/async.h"
#include "app/widgets/chip.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/flow_layout.h"
#include "app/widgets/language_filter.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

using namespace settings_ui;

// Stored hints with duplicates dropped, so toggling a code removes or adds exactly one entry.
QStringList LanguageSection::initialLanguages() const {
    QStringList languages = dictation().languageHints();
    languages.removeDuplicates();
    return languages;
}

void LanguageSection::build(QVBoxLayout* column) {
    column->addWidget(sectionFrame(buildLanguage(), QStringLiteral("Language")));
}

// Decides whether the Save button is built and shown, and is read again on every
// refreshLanguageSelection.
bool LanguageSection::languagesChanged() const {
    return !sameSet(_selectedLanguages, dictation().languageHints());
}

void LanguageSection::toggleLanguage(const QString& code) {
    if (_selectedLanguages.contains(code)) {
        _selectedLanguages.removeAll(code);
    } else {
        _selectedLanguages.append(code);
    }
    refreshLanguageSelection();
}

void LanguageSection::setSearchQuery(const QString& query) {
    // Returning on an unchanged query stops a loop: the filter reports queryChanged, this writes
    // the query back into the filter, and any echo arrives here with the same text.
    if (query == _searchQuery) return;
    _searchQuery = query;
    if (m_search) m_search->setQuery(query);
    fillLanguageBody();
}

// Codes of the languages the filter helper matches for the current query, in its order; the list
// drawn in fillLanguageBody follows that order.
QStringList LanguageSection::_filteredLanguages() const {
    QStringList codes;
    for (const SupportedLanguage& language : LanguageFilter::matching(_searchQuery)) codes << language.code;
    return codes;
}

// The section may be gone after the await. If it remains, the refresh hides the Save button once
// the stored hints match.
QCoro::Task<> LanguageSection::_saveLanguages() {
    QPointer<LanguageSection> self(this);
    co_await dictation().setLanguageHints(_selectedLanguages);
    if (self) refreshLanguageSelection();
}

QWidget* LanguageSection::buildLanguage() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* intro =
        new TextLabel(QStringLiteral("Select languages for transcription (leave empty for auto-detect):"), 12,
                      ui::ColorRole::secondaryText, QFont::Normal, box);
    intro->setWordWrap(true);
    column->addWidget(intro);
    if (local_service::inUse()) {
        auto* note = new TextLabel(local_service::languageNote(), 12, ui::ColorRole::secondaryText,
                                   QFont::Medium, box);
        note->setObjectName(QStringLiteral("localServiceNote"));
        note->setWordWrap(true);
        column->addWidget(note);
    }
    auto* filter = new LanguageFilter(box);
    filter->setQuery(_searchQuery);
    connect(filter, &LanguageFilter::queryChanged, this,
            [this](const QString& text) { setSearchQuery(text); });
    // Kept as QPointers, so later calls skip their work once these widgets are deleted.
    m_search = filter;
    column->addWidget(filter);
    auto* body = new QWidget(box);
    body->setObjectName(QStringLiteral("languageBody"));
    new QVBoxLayout(body);
    body->layout()->setContentsMargins(0, 0, 0, 0);
    m_languageBody = body;
    column->addWidget(body);
    fillLanguageBody();
    return box;
}

// Rebuilds the whole body in order: the selection holder, then either the language list or a "No
// languages found" line, then the Save holder. refreshLanguageSelection fills the holders last.
void LanguageSection::fillLanguageBody() {
    if (!m_languageBody) return;
    auto* column = static_cast<QVBoxLayout*>(m_languageBody->layout());
    clearLayout(column);
    m_languageSelection = holder(m_languageBody);
    column->addWidget(m_languageSelection);
    const QStringList filtered = _filteredLanguages();
    if (filtered.isEmpty()) {
        auto* none = new TextLabel(QStringLiteral("No languages found"), 12, ui::ColorRole::secondaryText,
                                   QFont::Normal, m_languageBody);
        none->setObjectName(QStringLiteral("noLanguages"));
        column->addWidget(none);
    } else {
        auto* scroll = new QScrollArea(m_languageBody);
        scroll->setObjectName(QStringLiteral("languageList"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The list scrolls beyond 200 pixels instead of growing the section.
        scroll->setMaximumHeight(200);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
        auto* chips = new QWidget;
        chips->setAutoFillBackground(false);
        auto* flow = new FlowLayout(chips);
        for (const QString& code : filtered) {
            auto* chip = new Chip(languageName(code), chips);
            chip->setObjectName(QStringLiteral("language_%1").arg(code));
            chip->setSelected(_selectedLanguages.contains(code));
            connect(chip, &QAbstractButton::clicked, this, [this, code] { toggleLanguage(code); });
            flow->addWidget(chip);
        }
        scroll->setWidget(chips);
        column->addWidget(scroll);
    }
    m_languageSave = holder(m_languageBody);
    column->addWidget(m_languageSave);
    refreshLanguageSelection();
}

void LanguageSection::refreshLanguageSelection() {
    // The guard covers calls made before the body exists. The regex is anchored, so
    // selectedLanguage_ chips are skipped. mid(9) drops the nine characters of "language_", so
    // language_fr becomes fr.
    if (!m_languageBody || !m_languageSelection || !m_languageSave) return;
    // Only the parts that show the selection change: the list keeps its place.
    for (Chip* chip : m_languageBody->findChildren<Chip*>(QRegularExpression(QStringLiteral("^language_"))))
        chip->setSelected(_selectedLanguages.contains(chip->objectName().mid(9)));

    clearLayout(m_languageSelection->layout());
    // Selected chips follow the order in which codes were ticked. Each one is removable, and a
    // click on it untoggles the code.
    if (!_selectedLanguages.isEmpty()) {
        auto* selected = new QWidget(m_languageSelection);
        selected->setObjectName(QStringLiteral("selectedLanguages"));
        auto* flow = new FlowLayout(selected);
        for (const QString& code : _selectedLanguages) {
            auto* chip = new Chip(languageName(code), selected);
            chip->setObjectName(QStringLiteral("selectedLanguage_%1").arg(code));
            chip->setSelected(true);
            chip->setRemovable(true);
            connect(chip, &QAbstractButton::clicked, this, [this, code] { toggleLanguage(code); });
            flow->addWidget(chip);
        }
        m_languageSelection->layout()->addWidget(selected);
    }
    m_languageSelection->setVisible(!_selectedLanguages.isEmpty());

    clearLayout(m_languageSave->layout());
    // The Save button is rebuilt each time, so it exists only while the selection differs from
    // what is stored.
    if (languagesChanged()) {
        auto* save = wideButton(QStringLiteral("Save Languages"), QStringLiteral("saveLanguages"),
                                FilledButton::Style::primary, m_languageSave);
        connect(save, &QAbstractButton::clicked, this,
                [this] { runDetached(_saveLanguages(), QStringLiteral("settings: save languages")); });
        m_languageSave->layout()->addWidget(save);
    }
    m_languageSave->setVisible(languagesChanged());
}
