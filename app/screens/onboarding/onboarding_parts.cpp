#include "app/screens/onboarding/onboarding_parts.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

namespace onboarding {

GlyphView::GlyphView(Glyph glyph, int side, ui::ColorRole role, bool circle, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_role(role), m_circle(circle) {
    setFixedSize(side, side);
}

void GlyphView::setGlyph(Glyph glyph, ui::ColorRole role) {
    if (glyph == m_glyph && role == m_role) return;
    m_glyph = glyph;
    m_role = role;
    update();
}

void GlyphView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) update();
}

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    const QColor ink = ui::color(m_role, dark);
    const qreal side = width();
    if (m_circle) {
        p.setPen(Qt::NoPen);
        p.setBrush(ui::withAlpha(ink, dark ? 0.22 : 0.14));
        p.drawEllipse(QRectF(rect()));
    }
    // Draw on a 24-unit grid centred in the widget.
    const qreal unit = (m_circle ? side * 0.5 : side) / 24.0;
    p.translate((side - 24 * unit) / 2, (side - 24 * unit) / 2);
    p.scale(unit, unit);
    QPen pen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (m_glyph) {
        case Glyph::shield: {
            QPainterPath path;
            path.moveTo(12, 2);
            path.lineTo(20, 5);
            path.lineTo(20, 11);
            path.cubicTo(20, 16.5, 16.5, 20.5, 12, 22);
            path.cubicTo(7.5, 20.5, 4, 16.5, 4, 11);
            path.lineTo(4, 5);
            path.closeSubpath();
            p.drawPath(path);
            p.drawPolyline(QPolygonF({{8.5, 12}, {11, 14.5}, {15.5, 9.5}}));
            break;
        }
        case Glyph::globe:
            p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
            p.drawEllipse(QRectF(7.5, 2.5, 9, 19));
            p.drawLine(QPointF(2.5, 12), QPointF(21.5, 12));
            p.drawLine(QPointF(4, 7), QPointF(20, 7));
            p.drawLine(QPointF(4, 17), QPointF(20, 17));
            break;
        case Glyph::keyboard:
            p.drawRoundedRect(QRectF(2, 5.5, 20, 13), 2.5, 2.5);
            p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
            for (qreal x : {6.0, 10.0, 14.0, 18.0}) p.drawPoint(QPointF(x, 9.5));
            for (qreal x : {6.0, 18.0}) p.drawPoint(QPointF(x, 13));
            p.drawLine(QPointF(9, 14.5), QPointF(15, 14.5));
            break;
        case Glyph::microphone:
            p.drawRoundedRect(QRectF(8.5, 2.5, 7, 12), 3.5, 3.5);
            p.drawArc(QRectF(5, 6, 14, 12), 180 * 16, 180 * 16);
            p.drawLine(QPointF(12, 18), QPointF(12, 21.5));
            p.drawLine(QPointF(8.5, 21.5), QPointF(15.5, 21.5));
            break;
        case Glyph::bubble: {
            QPainterPath path;
            path.addRoundedRect(QRectF(3, 4, 18, 13), 4, 4);
            p.drawPath(path);
            p.drawPolyline(QPolygonF({{8, 17}, {7, 21}, {12.5, 17}}));
            break;
        }
        case Glyph::check:
            p.setPen(QPen(ink, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({{5, 12.5}, {10, 17.5}, {19, 7}}));
            break;
        case Glyph::stop:
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawRoundedRect(QRectF(6, 6, 12, 12), 2.5, 2.5);
            break;
        case Glyph::search:
            p.drawEllipse(QRectF(3.5, 3.5, 12, 12));
            p.drawLine(QPointF(14, 14), QPointF(20.5, 20.5));
            break;
    }
}

QVBoxLayout* pageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 8, 32, 24);
    column->setSpacing(0);
    return column;
}

TextLabel* addHeader(QVBoxLayout* column, QWidget* page, std::optional<Glyph> glyph, const QString& title,
                     const QString& line) {
    if (glyph) {
        column->addWidget(new GlyphView(*glyph, 56, ui::ColorRole::accent, true, page), 0, Qt::AlignHCenter);
        column->addSpacing(14);
    }
    auto* heading = new TextLabel(title, 24, ui::ColorRole::text, QFont::Bold, page);
    heading->setObjectName(u"pageTitle"_s);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    column->addSpacing(6);
    addLine(column, page, line, 14)->setObjectName(u"pageLine"_s);
    return heading;
}

TextLabel* addLine(QVBoxLayout* column, QWidget* page, const QString& text, int pixelSize,
                   ui::ColorRole role) {
    auto* label = new TextLabel(text, pixelSize, role, QFont::Normal, page);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    column->addWidget(label);
    return label;
}

QScrollArea* scrollArea(QWidget* content, QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // setWidget() turns the content's fill on.
    content->setAutoFillBackground(false);
    return scroll;
}

}  // namespace onboarding
