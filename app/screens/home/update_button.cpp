/*
 * Draws the update button as an IconButton whose glyph is a circle holding a downward arrow, plus
 * an optional badge dot. setBadge stores the flag and schedules a repaint, and paintGlyph draws
 * the badge inside badgeRect().
 */
#include "app/screens/home/update_button.h"

#include <QPainter>
#include <QPainterPath>

#include "app/widgets/theme.h"

UpdateButton::UpdateButton(QWidget* parent) : IconButton(28, parent) {
    setObjectName(QStringLiteral("updateButton"));
    setToolTip(QStringLiteral("Check for updates"));
}

void UpdateButton::setBadge(bool badge) {
    m_badge = badge;
    update();
}

QRectF UpdateButton::badgeRect() const {
    // The badge is 8 by 8, inset 2 px from the top and from the right edge. For a 28-px-wide
    // button it spans x 18 to 26.
    return {width() - 10.0, 2.0, 8.0, 8.0};
}

void UpdateButton::paintGlyph(QPainter& painter, bool dark) {
    const QColor ink = ui::color(ui::ColorRole::secondaryText, dark);
    const QPointF centre = QRectF(rect()).center();
    constexpr qreal radius = 8;
    painter.setPen(QPen(ink, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
    // The arrow: a shaft and a head pointing down.
    painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(centre + QPointF(0, -4.5), centre + QPointF(0, 4));
    QPainterPath head;
    head.moveTo(centre + QPointF(-3.5, 0.8));
    head.lineTo(centre + QPointF(0, 4.3));
    head.lineTo(centre + QPointF(3.5, 0.8));
    painter.drawPath(head);
    if (m_badge) {
        // The outline in the card background colour separates the dot from the circle it overlaps.
        painter.setPen(QPen(ui::color(ui::ColorRole::cardBackground, dark), 1.5));
        painter.setBrush(ui::color(ui::ColorRole::warning, dark));
        painter.drawEllipse(badgeRect());
    }
}
