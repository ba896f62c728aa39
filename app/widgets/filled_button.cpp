/*
 * Paints a rounded button whose fill and label colours come from its style and the theme. The fill
 * darkens on hover and press, fades when disabled, and gets a focus ring. A white Spinner child
 * stays hidden until setBusy, and resizeEvent keeps it centred; while busy the button is disabled
 * and paints no label.
 */
#include "app/widgets/filled_button.h"

#include <QPainter>
#include <QPainterPath>

#include "app/widgets/spinner.h"
#include "app/widgets/theme.h"

FilledButton::FilledButton(const QString& text, Style style, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_spinner(new Spinner(16, this)) {
    setText(text);
    setFont(ui::font(13, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
}

// Disabling the button is what stops clicks while busy; paintEvent tells busy apart from disabled
// through m_busy.
void FilledButton::setBusy(bool busy) {
    m_busy = busy;
    m_spinner->setVisible(busy);
    setEnabled(!busy);
    update();
}

QSize FilledButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The width is at least 80: a 60-pixel label gives a 92×32 button.
    return {qMax(80, metrics.horizontalAdvance(text()) + 32), 32};
}

void FilledButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void FilledButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_hovered = true;
    update();
}

void FilledButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void FilledButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    const bool primary = m_style == Style::primary;
    QColor fill = primary ? ui::color(ui::ColorRole::accent, dark)
                          : (dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xE5, 0xE5, 0xEA));
    QColor label = primary                         ? QColor(Qt::white)
                   : m_style == Style::destructive ? ui::color(ui::ColorRole::error, dark)
                                                   : ui::color(ui::ColorRole::text, dark);
    // Hover and press stack, so a hovered button that is pressed is darkened twice.
    if (m_hovered && isEnabled()) fill = dark ? fill.lighter(112) : fill.darker(108);
    if (isDown()) fill = fill.darker(115);
    // A busy button keeps its colour; a disabled one fades.
    if (!isEnabled() && !m_busy) {
        fill = ui::withAlpha(fill, 0.45);
        label = ui::withAlpha(label, 0.7);
    }
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 8, 8);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::withAlpha(ui::color(ui::ColorRole::accent, dark), 0.6), 2));
        // The ring sits half a pixel outside the fill box, within the widget's 1-pixel margin.
        painter.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), 8, 8);
    }
    // A busy button shows only the spinner over its fill.
    if (m_busy) return;
    painter.setPen(label);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}
