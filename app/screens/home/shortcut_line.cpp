/*
 * Lays out a centred row of three links (History, Usage history and the vocabulary link) separated
 * by dots, with a word-wrapped languages line below it. Each link forwards its click as its own
 * signal. The vocabulary link and the languages line are set through setVocabulary and
 * setLanguages, whose wording comes from the static helpers vocabularyText and languagesText.
 */
#include "app/screens/home/shortcut_line.h"

#include <QBoxLayout>

#include "app/widgets/link_button.h"
#include "app/widgets/text_label.h"

namespace {

TextLabel* separator(QWidget* parent) {
    return new TextLabel(QStringLiteral("·"), 12, ui::ColorRole::faintText, QFont::Normal, parent);
}

}  // namespace

ShortcutLine::ShortcutLine(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("shortcutLine"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* links = new QHBoxLayout;
    links->setSpacing(6);
    links->addStretch(1);
    auto* dictations = new LinkButton(QStringLiteral("History"), this);
    dictations->setObjectName(QStringLiteral("historyLink"));
    connect(dictations, &QAbstractButton::clicked, this, &ShortcutLine::historyClicked);
    links->addWidget(dictations);
    links->addWidget(separator(this));
    auto* history = new LinkButton(QStringLiteral("Usage history"), this);
    history->setObjectName(QStringLiteral("usageHistoryLink"));
    connect(history, &QAbstractButton::clicked, this, &ShortcutLine::usageHistoryClicked);
    links->addWidget(history);
    links->addWidget(separator(this));
    // The link is created with empty text; setVocabulary(0) at the end of the constructor gives it
    // its first label.
    m_vocabulary = new LinkButton(QString(), this);
    m_vocabulary->setObjectName(QStringLiteral("vocabularyLink"));
    connect(m_vocabulary, &QAbstractButton::clicked, this, &ShortcutLine::vocabularyClicked);
    links->addWidget(m_vocabulary);
    links->addStretch(1);
    column->addLayout(links);
    // The languages have a line of their own: many of them wrap rather than widen the page.
    m_languages = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_languages->setObjectName(QStringLiteral("languagesText"));
    m_languages->setAlignment(Qt::AlignHCenter);
    m_languages->setWordWrap(true);
    column->addWidget(m_languages);
    // These run once so that, before any data arrives, the link reads "+ Add word" and the line
    // reads "Languages: no language hint".
    setVocabulary(0);
    setLanguages({});
}

QString ShortcutLine::vocabularyText(int termCount) {
    // Any count of zero or below gives "Add word"; 3 gives "Words · 3".
    return termCount > 0 ? QStringLiteral("Words · %1").arg(termCount) : QStringLiteral("Add word");
}

QString ShortcutLine::languagesText(const QStringList& names) {
    return QStringLiteral("Languages: %1")
        .arg(names.isEmpty() ? QStringLiteral("no language hint") : names.join(QStringLiteral(", ")));
}

void ShortcutLine::setVocabulary(int termCount) {
    m_termCount = termCount;
    // The button puts "+ " in front of the helper's text, for example "+ Words · 3".
    // updateGeometry lets the centred row adjust to the new width.
    m_vocabulary->setText(QStringLiteral("+ ") + vocabularyText(termCount));
    m_vocabulary->updateGeometry();
}

void ShortcutLine::setLanguages(const QStringList& names) {
    m_languages->setText(languagesText(names));
}

// The text is rebuilt from the stored count rather than read from the button, so it comes without
// the "+ " prefix.
QString ShortcutLine::vocabularyLinkText() const {
    return vocabularyText(m_termCount);
}

QString ShortcutLine::languagesLineText() const {
    return m_languages->text();
}
