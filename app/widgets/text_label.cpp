#include "app/widgets/text_label.h"

#include <QEvent>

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
    if (event->type() == QEvent::PaletteChange) applyColor();
}

void TextLabel::applyColor() {
    const QColor wanted = ui::color(m_role, this);
    if (palette().color(QPalette::WindowText) == wanted) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, wanted);
    p.setColor(QPalette::Text, wanted);
    setPalette(p);
}
