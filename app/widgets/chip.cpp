/*
 * Paints a pill-shaped button with a text and an optional cross at its right end. Its colours come
 * from selection, tint, theme and hover or focus. The width comes from sizeHint, so setters that
 * change the room the text needs call updateGeometry, while colour setters only repaint.
 */
#include "app/widgets/chip.h"

#include <QPainter>

#include "app/widgets/glyph.h"
#include "app/widgets/theme.h"

namespace {
constexpr int kHeight = 26;
constexpr int kPadding = 10;
// The removal cross: a gap and a glyph of this size.
constexpr int kCrossGap = 6;
constexpr int kCrossSide = 10;
}  // namespace

Chip::Chip(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(ui::font(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Chip::setSelected(bool selected) {
    m_selected = selected;
    update();
}

void Chip::setRemovable(bool removable) {
    m_removable = removable;
    updateGeometry();
    update();
}

void Chip::setMonospace(bool monospace) {
    setFont(monospace ? ui::monospaceFont(12) : ui::font(12, QFont::Medium));
    updateGeometry();
}

void Chip::setTint(const QColor& tint) {
    m_tint = tint;
    update();
}

int Chip::crossWidth() const {
    return m_removable ? kCrossGap + kCrossSide : 0;
}

// Example: a 40-pixel text on a removable chip wants 40 + 16 + 20 + 2 = 78 pixels, and the width
// is capped at 360.
QSize Chip::sizeHint() const {
    const QFontMetrics metrics(font());
    // Long words are cut with an ellipsis rather than making the chip wider than a screen.
    return {qMin(metrics.horizontalAdvance(text()) + crossWidth() + 2 * kPadding + 2, 360), kHeight};
}

void Chip::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void Chip::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    const QColor accent = m_tint.isValid() ? m_tint : ui::color(ui::ColorRole::accent, dark);
    QColor fill;
    QColor border;
    QColor label;
    if (m_selected) {
        fill = ui::withAlpha(accent, dark ? 0.30 : 0.14);
        border = ui::withAlpha(accent, 0.55);
        label = dark ? accent.lighter(125) : accent;
    } else {
        fill = dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xF2, 0xF2, 0xF7);
        border = ui::color(ui::ColorRole::border, dark);
        label = ui::color(ui::ColorRole::text, dark);
    }
    // Hover or focus lightens the fill in dark mode and darkens it in light mode; a disabled chip
    // keeps its plain fill.
    if ((m_hovered || hasFocus()) && isEnabled()) fill = dark ? fill.lighter(125) : fill.darker(106);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // A radius of half the height makes both ends fully round.
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(label);
    painter.setFont(font());
    const QFontMetrics metrics(font());
    const int cross = crossWidth();
    // The cross's room is cut from the right of the text box. Example: a 78-pixel removable chip
    // gets a 42-pixel text box starting at x 10, and its cross runs from x 58 to 68.
    const QRect textBox = rect().adjusted(kPadding, 0, -kPadding - cross, 0);
    // The text is elided only when it does not fit, so a chip capped at 360 or squeezed by its
    // layout ends in an ellipsis.
    const QString shown = metrics.horizontalAdvance(text()) <= textBox.width()
                              ? text()
                              : metrics.elidedText(text(), Qt::ElideRight, textBox.width());
    // Removable chips left-align the text so the cross follows it; other chips centre it.
    painter.drawText(textBox, Qt::AlignVCenter | (m_removable ? Qt::AlignLeft : Qt::AlignHCenter), shown);
    if (m_removable) {
        ui::drawGlyph(
            painter, ui::Glyph::cross,
            QRectF(textBox.right() + 1 + kCrossGap, (height() - kCrossSide) / 2.0, kCrossSide, kCrossSide),
            label);
    }
}
