/*
 * Provides the base of every settings section and the captioned card that frames each section's
 * content. The constructor only sets up an empty layout. Content first appears, and is later
 * replaced, when refresh calls the subclass's build. build cannot run from the base constructor,
 * so a section shows nothing until refresh is first called.
 */
#include "app/screens/settings/section_frame.h"

#include <QBoxLayout>

#include "app/widgets/card.h"
#include "app/widgets/text_label.h"

SettingsSectionView::SettingsSectionView(SettingsContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Each call replaces the whole content widget. Any widget pointers a subclass kept from its
// previous build are then dangling.
void SettingsSectionView::refresh() {
    if (m_content) {
        // Off the tree at once, so nothing finds the old widgets before they go.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // build fills a fresh column. The virtual call reaches the subclass because the object is
    // fully constructed by now.
    build(column);
    layout()->addWidget(m_content);
}

QWidget* sectionFrame(QWidget* child, const QString& title) {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* caption =
        new TextLabel(title.toUpper(), 11, ui::ColorRole::secondaryText, QFont::DemiBold, section);
    caption->setObjectName(QStringLiteral("sectionCaption"));
    column->addWidget(caption);
    auto* card = new Card(section);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(16, 14, 16, 14);
    inner->addWidget(child);
    child->setParent(card);
    column->addWidget(card);
    return section;
}
