/*
 * A checkable button painted as a pill-shaped track with a white knob; there is no animation, the
 * knob is drawn at either end by check state.
 */
#include "app/widgets/toggle_switch.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget* parent, ui::ColorRole onRole)
    : QAbstractButton(parent), m_onRole(onRole) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only, so a mouse click does not move focus to the switch.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? ui::color(m_onRole, dark)
                                 : (dark ? QColor(0x48, 0x48, 0x4A) : QColor(0xD1, 0xD1, 0xD6)));
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    // Knob is track height minus 4 and inset 2 px; at the 42x24 hint the track is 40x22, the knob
    // 18, and its left edge is 21 when on and 3 when off.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}
