#pragma once

#include <QAbstractButton>

#include "app/widgets/theme.h"

// An on/off switch: a rounded track in `onRole` (green unless told) when on,
// with a round knob. Checkable; `toggled` reports a change made by the user.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr, ui::ColorRole onRole = ui::ColorRole::success);
    QSize sizeHint() const override { return {42, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ui::ColorRole m_onRole;
};
