/*
 * A QLabel whose colour comes from a theme role and is applied again on every palette change. With
 * an elide mode set, it paints one elided line itself and reports a minimum width of just an
 * ellipsis. With no elide mode it defers to QLabel.
 */
#include "app/widgets/text_label.h"

#include <QEvent>
#include <QPainter>

TextLabel::TextLabel(const QString& text, int pixelSize, ui::ColorRole role, QFont::Weight weight,
                     QWidget* parent)
    : QLabel(text, parent), m_role(role) {
    setFont(ui::font(pixelSize, weight));
    applyColor();
}

void TextLabel::setColorRole(ui::ColorRole role) {
    m_role = role;
    applyColor();
}

void TextLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // applyColor calls setPalette, which sends another PaletteChange; its early return when the
    // colour already matches ends that chain.
    if (event->type() == QEvent::PaletteChange) applyColor();
}

void TextLabel::applyColor() {
    const QColor wanted = ui::color(m_role, this);
    if (palette().color(QPalette::WindowText) == wanted) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, wanted);
    // Text is set too, so the role colour applies wherever the label draws with either palette
    // entry.
    p.setColor(QPalette::Text, wanted);
    setPalette(p);
}

void TextLabel::setElideMode(Qt::TextElideMode mode) {
    m_elide = mode;
    // Setting the same text again refreshes the tooltip under the new mode.
    setText(text());
    updateGeometry();
}

void TextLabel::setText(const QString& text) {
    QLabel::setText(text);
    if (m_elide != Qt::ElideNone) setToolTip(text);
}

QSize TextLabel::minimumSizeHint() const {
    if (m_elide == Qt::ElideNone) return QLabel::minimumSizeHint();
    // An ellipsis' room: the label gives way to its neighbours.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), QLabel::minimumSizeHint().height()};
}

void TextLabel::paintEvent(QPaintEvent* event) {
    if (m_elide == Qt::ElideNone) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QRect box = contentsRect();
    // The text is cut to the contents width and drawn as a single line, so word wrap has no effect
    // on this path.
    painter.drawText(box, int(alignment()) | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), m_elide, box.width()));
}
