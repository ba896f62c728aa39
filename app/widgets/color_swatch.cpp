/*
 * Paints a fixed square of the given side in one colour, with no border and corners rounded by 3
 * pixels.
 */
#include "app/widgets/color_swatch.h"

#include <QPainter>

ColorSwatch::ColorSwatch(const QColor& color, int side, QWidget* parent) : QWidget(parent), m_color(color) {
    setFixedSize(side, side);
}

void ColorSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
}
