/*
 * Paints a clickable row in one of two modes. Without parts, it draws from a 12 px inset an
 * optional glyph, an optional swatch, the elided text and a trailing mark, and below
 * kGlyphOnlyWidth it collapses to a centred glyph. The first addPart call switches the row to
 * layout mode: a horizontal layout holds the parts, the fixed 32 px height is lifted, size hints
 * come from the layout, and painting stops after the background. Each setter stores its state and
 * repaints; setCurrent also changes the font weight.
 */
#include "app/widgets/list_row.h"

#include <QBoxLayout>
#include <QPainter>

#include "app/widgets/theme.h"

namespace {
constexpr int kInset = 12;
constexpr int kGap = 10;
constexpr int kGlyphSide = 16;
// When a mark is set, the text box stops this far from the right edge; the 16 px mark itself is
// drawn from 24 px to 8 px before the edge.
constexpr int kMarkRoom = 28;
// Narrower than this, a row with a glyph shows the glyph alone.
constexpr int kGlyphOnlyWidth = 90;
}  // namespace

ListRow::ListRow(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setToolTip(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(32);
    setFont(ui::font(13));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

void ListRow::setGlyph(ui::Glyph glyph) {
    m_glyph = glyph;
    update();
}

void ListRow::setSwatch(const QColor& color, int side) {
    m_swatch = color;
    m_swatchSide = side;
    update();
}

void ListRow::setMark(Mark mark) {
    m_mark = mark;
    update();
}

void ListRow::setCurrent(bool current) {
    m_current = current;
    // Rebuilds the font at its current pixel size, so only the weight follows the current state.
    setFont(ui::font(font().pixelSize(), current ? QFont::DemiBold : QFont::Normal));
    update();
}

void ListRow::addPart(QWidget* part, int stretch) {
    if (!m_parts) {
        m_parts = new QHBoxLayout(this);
        m_parts->setContentsMargins(8, 5, 8, 5);
        m_parts->setSpacing(8);
        // The constructor fixed the height at 32; clearing both limits lets the parts' layout
        // decide the row's height.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    // Parts ignore the mouse so presses fall through to the row, which stays one button over its
    // whole area.
    part->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_parts->addWidget(part, stretch, Qt::AlignVCenter);
}

QSize ListRow::sizeHint() const {
    if (m_parts) return m_parts->sizeHint();
    // Asks for the full text width plus both insets and the mark room, at the row's fixed height.
    return {QFontMetrics(font()).horizontalAdvance(text()) + 2 * kInset + kMarkRoom, height()};
}

QSize ListRow::minimumSizeHint() const {
    if (m_parts) return m_parts->minimumSize();
    // At minimum the row holds just the glyph between the insets: 16 + 2·12 = 40 px, which is
    // below kGlyphOnlyWidth, so the glyph-only paint applies at that width.
    return {kGlyphSide + 2 * kInset, height()};
}

void ListRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    update();
}

void ListRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    update();
}

void ListRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    const QColor accent = ui::color(ui::ColorRole::accent, dark);
    // The tint is inset one pixel at the top and bottom, so the tints of stacked rows do not
    // touch.
    const QRectF box = QRectF(rect()).adjusted(0, 1, 0, -1);
    painter.setPen(Qt::NoPen);
    // The current tint wins over hover, focus and press; its alpha is 0.28 on dark and 0.12 on
    // light.
    if (m_current) {
        painter.setBrush(ui::withAlpha(accent, dark ? 0.28 : 0.12));
        painter.drawRoundedRect(box, 7, 7);
    } else if ((underMouse() || hasFocus() || isDown()) && isEnabled()) {
        painter.setBrush(ui::withAlpha(ui::color(ui::ColorRole::text, dark), isDown() ? 0.12 : 0.06));
        painter.drawRoundedRect(box, 7, 7);
    }
    // In parts mode the child widgets draw themselves, and only the background belongs to the row.
    if (m_parts) return;

    const QColor ink = ui::color(ui::ColorRole::secondaryText, dark);
    // Below 90 px the glyph is centred alone, in accent on the current row, and the text, swatch
    // and mark are not drawn.
    if (m_glyph && width() < kGlyphOnlyWidth) {
        ui::drawGlyph(
            painter, *m_glyph,
            QRectF((width() - kGlyphSide) / 2.0, (height() - kGlyphSide) / 2.0, kGlyphSide, kGlyphSide),
            m_current ? accent : ink);
        return;
    }
    int x = kInset;
    if (m_glyph) {
        ui::drawGlyph(painter, *m_glyph, QRectF(x, (height() - kGlyphSide) / 2.0, kGlyphSide, kGlyphSide),
                      m_current ? accent : ink);
        x += kGlyphSide + kGap;
    }
    // The swatch's room is reserved even for an invalid colour: with a glyph and a 10 px swatch,
    // text starts at 12 + 16 + 10 + 10 + 10 = 58.
    if (m_swatch) {
        if (m_swatch->isValid()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(*m_swatch);
            painter.drawRoundedRect(QRectF(x, (height() - m_swatchSide) / 2.0, m_swatchSide, m_swatchSide), 3,
                                    3);
        }
        x += m_swatchSide + kGap;
    }
    const int markRoom = m_mark == Mark::none ? kInset : kMarkRoom;
    // For example, a 200 px row with text starting at 58 and a mark gets a text box of 200 − 58 −
    // 28 = 114 px, and the text is elided to that width.
    const QRect textBox(x, 0, width() - x - markRoom, height());
    painter.setFont(font());
    painter.setPen(ui::color(ui::ColorRole::text, dark));
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textBox.width()));

    const QRectF mark(width() - 24, (height() - 16) / 2.0, 16, 16);
    // Mark::check draws only on the current row and leaves other rows blank there, while
    // checkCircle gives non-current rows an empty ring.
    if (m_mark == Mark::check && m_current) {
        ui::drawGlyph(painter, ui::Glyph::check, mark.adjusted(1, 1, -1, -1), accent);
    } else if (m_mark == Mark::checkCircle) {
        if (m_current) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(accent);
            painter.drawEllipse(mark);
            ui::drawGlyph(painter, ui::Glyph::check, mark.adjusted(3, 3, -3, -3), Qt::white);
        } else {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(ui::color(ui::ColorRole::faintText, dark), 1.5));
            painter.drawEllipse(mark.adjusted(1, 1, -1, -1));
        }
    }
}
