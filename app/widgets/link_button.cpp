/*
 * Paints a text button as nothing but accent-coloured text centred in its rect, underlined while
 * hovered or focused. The enter and leave overrides keep the hover flag and call update to
 * repaint.
 */
#include "app/widgets/link_button.h"

#include <QPainter>

#include "app/widgets/theme.h"

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(ui::font(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

QSize LinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The hint is the text's advance plus 8 and the font height plus 6, so the centred text and
    // its underline fit inside with a small margin.
    return {metrics.horizontalAdvance(text()) + 8, metrics.height() + 6};
}

void LinkButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void LinkButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QFont f = font();
    f.setUnderline(m_hovered || hasFocus());
    painter.setFont(f);
    QColor c = ui::color(ui::ColorRole::accent, this);
    // A disabled button fades the accent to 40% alpha, and pressing then darkens whichever colour
    // results with darker(120).
    if (!isEnabled()) c = ui::withAlpha(c, 0.4);
    if (isDown()) c = c.darker(120);
    painter.setPen(c);
    painter.drawText(rect(), Qt::AlignCenter, text());
}
