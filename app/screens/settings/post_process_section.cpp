/*
 * Hosts the Post-Process card. The page-owned PostProcessSectionState builds the card's contents,
 * and this view only frames them under a caption.
 */
#include "app/screens/settings/post_process_section.h"

#include <QBoxLayout>

#include "app/screens/settings_post_process_section.h"
#include "app/widgets/theme.h"

PostProcessSection::PostProcessSection(SettingsContext context, PostProcessSectionState& state,
                                       QWidget* parent)
    : SettingsSectionView(std::move(context), parent), m_state(state) {
    // Every changed signal from the state rebuilds the card through refresh. Because this view is
    // the connection's context, the connection ends when the view is destroyed, while the state
    // lives on.
    connect(&m_state, &PostProcessSectionState::changed, this, &PostProcessSection::refresh);
}

void PostProcessSection::build(QVBoxLayout* column) {
    column->addWidget(sectionFrame(m_state._buildPostProcessSection(ui::isDark(this)),
                                   QStringLiteral("Post-Process (LLM transforms)")));
}
