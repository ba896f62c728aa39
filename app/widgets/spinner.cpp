/*
 * Draws a faint full ring with a 100-degree arc on top and advances the arc 12 degrees every 30
 * ms, so one turn takes 30 ticks (900 ms). The timer starts in showEvent and stops in hideEvent.
 */
#include "app/widgets/spinner.h"

#include <QPainter>
#include <QTimer>

#include "app/widgets/theme.h"

Spinner::Spinner(int diameter, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_timer(new QTimer(this)) {
    setFixedSize(diameter, diameter);
    // Clicks pass through to whatever lies beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only runs while shown, so a hidden spinner costs nothing.
    m_timer->setInterval(30);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void Spinner::setColor(const QColor& color) {
    m_color = color;
    update();
}

QSize Spinner::sizeHint() const {
    return {m_diameter, m_diameter};
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = m_color.isValid() ? m_color : ui::color(ui::ColorRole::secondaryText, this);
    // Stroke is diameter/9 but at least 2: a 20 px spinner gets about 2.22. The box is inset by
    // half the stroke so the line stays inside the widget.
    const qreal pen = qMax(2.0, m_diameter / 9.0);
    const QRectF box = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    painter.setPen(QPen(ui::withAlpha(base, 0.2), pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(base, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt arc angles are in sixteenths of a degree; the start is negated so the arc moves clockwise
    // as m_angle grows.
    painter.drawArc(box, -m_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer->stop();
}
