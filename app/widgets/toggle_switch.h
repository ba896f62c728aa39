#pragma once

#include <QAbstractButton>

// An on/off switch: a rounded track, green when on, with a round knob.
// Checkable; `toggled` reports a change made by the user.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {42, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
