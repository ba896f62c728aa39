/*
 * Paints a square button with a rounded tint of the text colour behind the glyph while it is
 * hovered, focused or pressed, and the glyph centred on top in secondary ink. The glyph-less
 * constructor leaves m_glyph empty, so paintGlyph draws nothing unless a subclass overrides it.
 * The glyph constructor delegates to the other one for size, cursor and focus, and only then sets
 * the glyph.
 */
#include "app/widgets/icon_button.h"

#include <QPainter>

#include "app/widgets/theme.h"

IconButton::IconButton(ui::Glyph glyph, int side, QWidget* parent) : IconButton(side, parent) {
    m_glyph = glyph;
}

IconButton::IconButton(int side, QWidget* parent) : QAbstractButton(parent), m_side(side) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize IconButton::sizeHint() const {
    return {m_side, m_side};
}

void IconButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void IconButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    // A disabled button never gets the tint, even under the pointer; pressing it doubles the
    // tint's alpha from 0.08 to 0.16.
    if ((m_hovered || hasFocus() || isDown()) && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::withAlpha(ui::color(ui::ColorRole::text, dark), isDown() ? 0.16 : 0.08));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    paintGlyph(painter, dark);
}

void IconButton::paintGlyph(QPainter& painter, bool dark) {
    if (!m_glyph) return;
    QColor c = ui::color(ui::ColorRole::secondaryText, dark);
    if (!isEnabled()) c = ui::withAlpha(c, 0.4);
    // The glyph takes a little over half the button.
    const qreal side = m_side * 0.6;
    // For the default 28 px side, the glyph box is 16.8 px square and is moved so its centre lands
    // on the button's centre (14, 14), which puts its corner at 5.6, 5.6.
    ui::drawGlyph(painter, *m_glyph,
                  QRectF(QPointF(), QSizeF(side, side))
                      .translated(QRectF(rect()).center() - QPointF(side / 2, side / 2)),
                  c);
}
