/*
 * Holds a level clamped to 0..1 and paints it as a pill: a full-width track in the border colour,
 * then a success-coloured fill with the same radius over its left part.
 */
#include "app/widgets/level_bar.h"

#include <QPainter>
#include <algorithm>

#include "app/widgets/theme.h"

LevelBar::LevelBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LevelBar::setLevel(double level) {
    // Clamping first means values such as 1.5 and 1.0 count as equal, so the second one skips a
    // repaint.
    level = std::clamp(level, 0.0, 1.0);
    if (level == m_level) return;
    m_level = level;
    update();
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track = rect();
    const double radius = track.height() / 2;
    painter.setBrush(ui::color(ui::ColorRole::border, this));
    painter.drawRoundedRect(track, radius, radius);
    if (m_level <= 0) return;
    QRectF fill = track;
    // The fill is never narrower than the bar is tall, so a tiny level still shows a full round
    // cap: at 200 px wide and level 0.01 the fill is 8 px, not 2.
    fill.setWidth(std::max(track.height(), track.width() * m_level));
    painter.setBrush(ui::color(ui::ColorRole::success, this));
    painter.drawRoundedRect(fill, radius, radius);
}
