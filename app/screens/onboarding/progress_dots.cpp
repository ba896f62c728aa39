/*
 * Draws the progress indicator as a row of rounded dots, with the current dot wider and in the
 * accent colour. The widget's fixed size is computed once from the count, so changing the current
 * page only repaints it.
 */
#include "app/screens/onboarding/progress_dots.h"

#include <QPainter>

#include "app/widgets/theme.h"

namespace onboarding {

namespace {
constexpr int kDot = 8;
constexpr int kCurrentWidth = 20;
constexpr int kGap = 3;  // on either side of each dot
}  // namespace

ProgressDots::ProgressDots(int count, QWidget* parent) : QWidget(parent), m_count(count) {
    setFixedSize(sizeHint());
}

QSize ProgressDots::sizeHint() const {
    // Each dot takes its width plus 3 px on each side, and one dot is 20 wide: for 8 pages that is
    // 7*(8+6) + 20 + 6 = 124 wide and 12 tall.
    return {(m_count - 1) * (kDot + 2 * kGap) + kCurrentWidth + 2 * kGap, kDot + 4};
}

void ProgressDots::setCurrent(int index) {
    // Setting the same index again does not repaint.
    if (index == m_current) return;
    m_current = index;
    update();
}

void ProgressDots::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const bool dark = ui::isDark(this);
    const QColor faint = ui::withAlpha(ui::color(ui::ColorRole::faintText, dark), 0.35);
    qreal x = 0;
    const qreal y = (height() - kDot) / 2.0;
    for (int i = 0; i < m_count; ++i) {
        // x advances by gap, width and gap for each dot, which matches the sizeHint arithmetic
        // exactly.
        const int width = i == m_current ? kCurrentWidth : kDot;
        x += kGap;
        painter.setBrush(i == m_current ? ui::color(ui::ColorRole::accent, dark) : faint);
        painter.drawRoundedRect(QRectF(x, y, width, kDot), 4, 4);
        x += width + kGap;
    }
}

}  // namespace onboarding
