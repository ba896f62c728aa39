/*
 * Draws the app's line icons as vector paths on a 24-unit grid. drawGlyph maps that grid into the
 * largest square centred in a box and restores the painter afterwards. glyphIcon renders a glyph
 * into 1× and 2× pixmaps for a QIcon. GlyphView is a fixed-size widget that paints one glyph in a
 * theme colour, optionally on a tinted disc.
 */
#include "app/widgets/glyph.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

namespace ui {

namespace {

// Each glyph is drawn on a 24-unit grid with a 2-unit round pen.
void drawOnGrid(QPainter& p, Glyph glyph, const QColor& ink) {
    // This is the default pen. Cases that need a thicker or flat pen set their own, and gear sets
    // this one back for its rings.
    QPen pen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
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
            // A slightly heavier round pen makes the key dots show as points.
            p.setPen(QPen(ink, 2.2, Qt::SolidLine, Qt::RoundCap));
            for (qreal x : {6.0, 10.0, 14.0, 18.0}) p.drawPoint(QPointF(x, 9.5));
            for (qreal x : {6.0, 18.0}) p.drawPoint(QPointF(x, 13));
            p.drawLine(QPointF(9, 14.5), QPointF(15, 14.5));
            break;
        case Glyph::microphone:
            p.drawRoundedRect(QRectF(8.5, 2.5, 7, 12), 3.5, 3.5);
            // Angles are in sixteenths of a degree. Starting at 180° and sweeping 180°
            // counter-clockwise draws the lower half, the cradle under the capsule.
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
            // The only filled glyph: no outline, solid ink.
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawRoundedRect(QRectF(6, 6, 12, 12), 2.5, 2.5);
            break;
        case Glyph::search:
            p.drawEllipse(QRectF(3.5, 3.5, 12, 12));
            p.drawLine(QPointF(14, 14), QPointF(20.5, 20.5));
            break;
        case Glyph::gear: {
            // Eight teeth around a ring, a hole in the middle.
            QPainterPath teeth;
            // There is a tooth every 45°, each a short thick stroke from radius 7 to 10; the flat
            // cap keeps the outer ends square.
            for (int i = 0; i < 8; ++i) {
                const qreal angle = i * M_PI / 4;
                const QPointF inner(12 + 7 * qCos(angle), 12 + 7 * qSin(angle));
                const QPointF outer(12 + 10 * qCos(angle), 12 + 10 * qSin(angle));
                teeth.moveTo(inner);
                teeth.lineTo(outer);
            }
            p.setPen(QPen(ink, 3.2, Qt::SolidLine, Qt::FlatCap));
            p.drawPath(teeth);
            p.setPen(pen);
            p.drawEllipse(QRectF(5, 5, 14, 14));
            p.drawEllipse(QRectF(9.5, 9.5, 5, 5));
            break;
        }
        case Glyph::refresh:
            // The arc sweeps 290° from 60°, which leaves a 70° gap at the right; the arrow head
            // sits at the arc's start.
            p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 290 * 16);
            p.drawPolyline(QPolygonF({{15, 2.5}, {16.5, 6.5}, {12.5, 8}}));
            break;
        case Glyph::copy:
            p.drawRoundedRect(QRectF(8, 8, 12.5, 12.5), 2, 2);
            // The back sheet is an open polyline, so it stops where the front sheet covers it.
            p.drawPolyline(QPolygonF({{16, 5.5}, {16, 3.5}, {3.5, 3.5}, {3.5, 16}, {5.5, 16}}));
            break;
        case Glyph::cross:
            p.drawLine(QPointF(6, 6), QPointF(18, 18));
            p.drawLine(QPointF(18, 6), QPointF(6, 18));
            break;
        case Glyph::chevronDown:
            p.drawPolyline(QPolygonF({{6, 9}, {12, 15}, {18, 9}}));
            break;
        case Glyph::list:
            for (qreal y : {6.0, 12.0, 18.0}) p.drawLine(QPointF(4, y), QPointF(20, y));
            break;
        case Glyph::book:
            p.drawRoundedRect(QRectF(4.5, 3, 15, 18), 2, 2);
            p.drawLine(QPointF(8.5, 8), QPointF(15.5, 8));
            p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
            p.drawLine(QPointF(8.5, 16), QPointF(12.5, 16));
            break;
        case Glyph::display:
            p.drawRoundedRect(QRectF(2.5, 4, 19, 12.5), 2, 2);
            p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
            p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
            break;
        case Glyph::sparkle: {
            QPainterPath star;
            star.moveTo(12, 2.5);
            // Four quadratic curves, with control points near the centre, pinch the sides into a
            // four-pointed star.
            star.quadTo(13, 11, 21.5, 12);
            star.quadTo(13, 13, 12, 21.5);
            star.quadTo(11, 13, 2.5, 12);
            star.quadTo(11, 11, 12, 2.5);
            p.drawPath(star);
            break;
        }
        case Glyph::holdDown:
            p.drawLine(QPointF(12, 3.5), QPointF(12, 17));
            p.drawPolyline(QPolygonF({{6.5, 11.5}, {12, 17}, {17.5, 11.5}}));
            p.drawLine(QPointF(5, 21), QPointF(19, 21));
            break;
        case Glyph::toggleArrows:
            p.drawLine(QPointF(4, 8), QPointF(19, 8));
            p.drawPolyline(QPolygonF({{15.5, 4.5}, {19, 8}, {15.5, 11.5}}));
            p.drawLine(QPointF(20, 16), QPointF(5, 16));
            p.drawPolyline(QPolygonF({{8.5, 12.5}, {5, 16}, {8.5, 19.5}}));
            break;
    }
}

}  // namespace

void drawGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& ink) {
    // Example: a 40×20 box gives side 20, so the grid moves to (10, 0) and is scaled by 20/24. The
    // glyph sits centred and keeps its proportions.
    const qreal side = qMin(box.width(), box.height());
    // save and restore keep the transform and pen changes from reaching the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    drawOnGrid(painter, glyph, ink);
    painter.restore();
}

QIcon glyphIcon(Glyph glyph, const QColor& ink, int side) {
    QIcon icon;
    // Both pixmaps have the same logical size, one at device pixel ratio 2, so a side of 16 gives
    // 16- and 32-pixel images.
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(qRound(side * scale), qRound(side * scale));
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        // Drawing uses logical coordinates; the pixel ratio scales them to the pixmap.
        drawGlyph(painter, glyph, QRectF(0, 0, side, side), ink);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

GlyphView::GlyphView(Glyph glyph, int side, ColorRole role, bool circle, QWidget* parent)
    : QWidget(parent), m_glyph(glyph), m_role(role), m_circle(circle) {
    setFixedSize(side, side);
}

void GlyphView::setGlyph(Glyph glyph, ColorRole role) {
    if (glyph == m_glyph && role == m_role) return;
    m_glyph = glyph;
    m_role = role;
    update();
}

void GlyphView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Repaints on palette changes and on enable or disable; paintEvent fades the ink when the view
    // is disabled.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) update();
}

void GlyphView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(this);
    QColor ink = color(m_role, dark);
    if (!isEnabled()) ink = withAlpha(ink, 0.4);
    const QRectF box(rect());
    if (m_circle) {
        p.setPen(Qt::NoPen);
        // The disc is the ink at low alpha, stronger in dark mode. Example: a 32-pixel view draws
        // its glyph in the middle 16-pixel square, from 8 to 24.
        p.setBrush(withAlpha(ink, dark ? 0.22 : 0.14));
        p.drawEllipse(box);
        // The symbol takes half the circle.
        drawGlyph(p, m_glyph,
                  QRectF(box.center() - QPointF(box.width() / 4, box.height() / 4), box.size() / 2), ink);
        return;
    }
    drawGlyph(p, m_glyph, box, ink);
}

}  // namespace ui
