#pragma once

#include "app/screens/settings/section_frame.h"

class PostProcessSectionState;

// The Post-Process section's view: the page keeps the state (it outlives a
// switch of sections); this rebuilds the section's card when the state changes.
class PostProcessSection : public SettingsSectionView {
    Q_OBJECT
public:
    PostProcessSection(SettingsContext context, PostProcessSectionState& state, QWidget* parent = nullptr);

protected:
    void build(QVBoxLayout* column) override;

private:
    PostProcessSectionState& m_state;
};
