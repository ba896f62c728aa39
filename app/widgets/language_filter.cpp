/*
 * Lays out the search glyph, a stretching line edit and a clear button that starts hidden. Any
 * text change, whether typed, cleared by the button or set through setQuery, shows the clear
 * button only for non-empty text and passes the text on as queryChanged. matching is a static
 * filter and does not touch the widget.
 */
#include "app/widgets/language_filter.h"

#include <QBoxLayout>
#include <QLineEdit>

#include "app/widgets/glyph.h"
#include "app/widgets/icon_button.h"
#include "app/widgets/theme.h"

using namespace Qt::StringLiterals;

LanguageFilter::LanguageFilter(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new ui::GlyphView(ui::Glyph::search, 18, ui::ColorRole::secondaryText, false, this));
    m_field = new QLineEdit(this);
    m_field->setObjectName(u"languageSearch"_s);
    m_field->setPlaceholderText(u"Search languages..."_s);
    m_field->setFont(ui::font(13));
    m_field->setMinimumHeight(30);
    row->addWidget(m_field, 1);
    auto* clear = new IconButton(ui::Glyph::cross, 24, this);
    clear->setObjectName(u"clearSearch"_s);
    clear->setToolTip(u"Clear search"_s);
    clear->hide();
    m_clear = clear;
    row->addWidget(clear);
    // Clearing the field fires textChanged in turn, so the button hides itself and listeners
    // receive an empty query.
    connect(clear, &QAbstractButton::clicked, m_field, &QLineEdit::clear);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        emit queryChanged(text);
    });
}

QString LanguageFilter::query() const {
    return m_field->text();
}

void LanguageFilter::setQuery(const QString& query) {
    // An equal query leaves the field alone, because setText would clear the selection and undo
    // history and move the cursor even when the text is the same.
    if (m_field->text() != query) m_field->setText(query);
}

QList<SupportedLanguage> LanguageFilter::matching(const QString& query) {
    // An empty query returns the whole table; a query such as "en" keeps each language whose name
    // or code contains it in any case.
    if (query.isEmpty()) return supportedLanguages();
    QList<SupportedLanguage> found;
    for (const SupportedLanguage& language : supportedLanguages()) {
        if (language.name.contains(query, Qt::CaseInsensitive) ||
            language.code.contains(query, Qt::CaseInsensitive))
            found.append(language);
    }
    return found;
}
