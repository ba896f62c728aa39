/*
 * Paints a rounded panel: the theme's card background with a border, then, when a highlight is
 * set, a tint over the same shape. The setters only store values and repaint.
 */
#include "app/widgets/card.h"

#include <QPainter>

#include "app/widgets/theme.h"

Card::Card(QWidget* parent) : QFrame(parent) {}

void Card::setHighlight(const QColor& tint, const QColor& border, qreal borderWidth) {
    m_tint = tint;
    m_border = border;
    m_borderWidth = borderWidth;
    update();
}

void Card::clearHighlight() {
    m_tint = QColor();
    m_border = QColor();
    m_borderWidth = 1;
    update();
}

void Card::setRadius(qreal radius) {
    m_radius = radius;
    update();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    const QColor base = ui::color(ui::ColorRole::cardBackground, dark);
    const QColor border = m_border.isValid() ? m_border : ui::color(ui::ColorRole::border, dark);
    // The inset is half the pen width, so the stroke stays inside the widget; a 2-pixel border
    // gives a 1-pixel inset.
    const qreal inset = m_borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(border, m_borderWidth));
    painter.setBrush(base);
    painter.drawRoundedRect(box, m_radius, m_radius);
    if (m_tint.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_tint);
        painter.drawRoundedRect(box, m_radius, m_radius);
    }
}
