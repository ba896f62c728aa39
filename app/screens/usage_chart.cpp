/*
 * Paints a month of daily usage as bars. setMonth turns seconds keyed by date strings into per-day
 * minutes (m_minutes) and the largest day (m_largest), then schedules a repaint. The geometry
 * helpers plotArea, yFor and barRect work only from the widget size and those two fields, so
 * painting, hit testing and tooltips all agree on where each bar is. event maps the pointer to a
 * day through dayAt and shows that bar's tooltip at the bar's top-left corner.
 */
#include "app/screens/usage_chart.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <cmath>

#include "app/global/duration_format.h"
#include "app/widgets/theme.h"

UsageChart::UsageChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("usageChart"));
    setFixedHeight(180);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UsageChart::setMonth(QDate today, const QList<QPair<QString, qint64>>& dailyUsage) {
    QHash<QString, qint64> seconds;
    // If a key is repeated, the later value replaces the earlier one. Keys outside the chosen
    // month are never looked up.
    for (const auto& [key, value] : dailyUsage) seconds.insert(key, value);
    const int length = today.daysInMonth();
    m_minutes.clear();
    // m_largest starts at 1 minute, so an all-zero month still has a scale top of 1.2 and yFor
    // never divides by zero.
    m_largest = 1;
    for (int d = 1; d <= length; ++d) {
        const QString key = QStringLiteral("%1-%2-%3")
                                .arg(today.year())
                                .arg(today.month(), 2, 10, QLatin1Char('0'))
                                .arg(d, 2, 10, QLatin1Char('0'));
        // A day can never show less than nothing.
        const double minutes = qMax<qint64>(0, seconds.value(key, 0)) / 60.0;
        m_minutes << minutes;
        m_largest = qMax(m_largest, minutes);
    }
    update();
}

// Aims for about three grid steps, rounded up to whole minutes. A largest day of 10 minutes gives
// ceil(3.33) = 4, and with a scale top of 12 the labels are 4, 8 and 12.
double UsageChart::gridInterval() const {
    return qMax(1.0, std::ceil(m_largest / 3));
}

QList<double> UsageChart::leftLabelValues() const {
    QList<double> values;
    const double step = gridInterval();
    // The 1e-9 slack keeps a value that lands exactly on the scale top from being dropped by
    // floating-point error.
    for (double v = step; v <= topOfScale() + 1e-9; v += step) values << v;
    return values;
}

QString UsageChart::leftLabel(double minutes) {
    // Truncates to whole minutes, so 4.9 shows as "4m".
    return QStringLiteral("%1m").arg(qint64(minutes));
}

bool UsageChart::hasBottomLabel(int day) const {
    // Every fifth day, but not one right before the last: "30" and "31" would run together.
    return day == 1 || day == dayCount() || (day % 5 == 0 && dayCount() - day > 2);
}

QStringList UsageChart::bottomLabels() const {
    QStringList labels;
    for (int d = 1; d <= dayCount(); ++d) {
        if (hasBottomLabel(d)) labels << QString::number(d);
    }
    return labels;
}

QRectF UsageChart::plotArea() const {
    // The plot sits right of the left axis and above the bottom axis, with 6 px at the top and 8
    // px at the right. Each side is at least 10 px, even in a tiny widget.
    return QRectF(leftAxis, 6, qMax(10, width() - leftAxis - 8), qMax(10, height() - bottomAxis - 6));
}

double UsageChart::yFor(double minutes) const {
    const QRectF plot = plotArea();
    // Zero maps to the plot's bottom and topOfScale to its top. Because the top is 1.2 × the
    // largest day, the tallest bar fills about 83% of the height.
    return plot.bottom() - plot.height() * minutes / topOfScale();
}

QRectF UsageChart::barRect(int day) const {
    const QRectF plot = plotArea();
    // Each day gets an equal-width slot, and its bar is centred at (day − 0.5) slots. With a 300
    // px plot and 30 days, the slot is 10 px and day 1 is centred 5 px from the left.
    const double slot = plot.width() / qMax(1, dayCount());
    const double centre = plot.left() + slot * (day - 0.5);
    const double top = yFor(barValue(day));
    return QRectF(centre - barWidth() / 2, top, barWidth(), plot.bottom() - top);
}

std::optional<int> UsageChart::dayAt(QPointF point) const {
    const QRectF plot = plotArea();
    // The hit area reaches down over the day labels, so hovering a number under the axis also
    // picks that day.
    if (dayCount() == 0 || !plot.adjusted(0, 0, 0, bottomAxis).contains(point)) return std::nullopt;
    // A point on the plot's right edge works out to dayCount + 1, which the next check rejects.
    const int day = int((point.x() - plot.left()) / (plot.width() / dayCount())) + 1;
    if (day < 1 || day > dayCount()) return std::nullopt;
    return day;
}

std::optional<QString> UsageChart::tooltipFor(int day) const {
    const double value = barValue(day);
    // barValue returns 0 for an out-of-range day, so those days and zero-minute days get no
    // tooltip.
    if (day < 1 || day > dayCount() || value <= 0) return std::nullopt;
    // Minutes go back to whole seconds, truncated, for the duration formatter.
    return QStringLiteral("Day %1\n%2").arg(day).arg(formatDurationFromSeconds(qint64(value * 60)));
}

bool UsageChart::event(QEvent* event) {
    // Mouse moves are handled too, so the tooltip follows the pointer across bars without waiting
    // for the tooltip delay. Mouse moves take the position from the global cursor.
    if (event->type() == QEvent::ToolTip || event->type() == QEvent::MouseMove) {
        const QPoint at = event->type() == QEvent::ToolTip ? static_cast<QHelpEvent*>(event)->pos()
                                                           : mapFromGlobal(QCursor::pos());
        const std::optional<int> day = dayAt(at);
        const std::optional<QString> tip = day ? tooltipFor(*day) : std::nullopt;
        if (tip) {
            QToolTip::showText(mapToGlobal(barRect(*day).topLeft().toPoint()), *tip, this);
        } else {
            QToolTip::hideText();
        }
        // The tooltip event is consumed so the base class does not show its own tooltip. Mouse
        // moves go on to QWidget.
        if (event->type() == QEvent::ToolTip) return true;
    }
    return QWidget::event(event);
}

void UsageChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = ui::isDark(this);
    const QRectF plot = plotArea();
    const QColor labelColor = ui::color(ui::ColorRole::secondaryText, dark);
    painter.setFont(ui::font(10));

    QPen grid(ui::withAlpha(ui::color(ui::ColorRole::text, dark), 0.08), 1);
    // Grid lines start at 0, which draws the baseline. The labels below start at one step, so no
    // "0m" is drawn.
    for (double v = 0; v <= topOfScale() + 1e-9; v += gridInterval()) {
        const double y = yFor(v);
        painter.setPen(grid);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    painter.setPen(labelColor);
    for (double v : leftLabelValues()) {
        const double y = yFor(v);
        painter.drawText(QRectF(0, y - 8, leftAxis - 6, 16), Qt::AlignRight | Qt::AlignVCenter, leftLabel(v));
    }
    const QColor blue = ui::color(ui::ColorRole::accent, dark);
    for (int d = 1; d <= dayCount(); ++d) {
        const QRectF bar = barRect(d);
        // Days with nothing to draw are skipped, but their day numbers are still placed.
        if (bar.height() > 0.01) {
            QPainterPath path;
            // The corner radius is capped at 3 px, at half the bar width and at the bar height, so
            // short bars do not bulge past their own top.
            const double r = qMin(3.0, qMin(bar.width() / 2, bar.height()));
            // Rounded top corners, square bottom.
            path.moveTo(bar.bottomLeft());
            path.lineTo(bar.left(), bar.top() + r);
            path.quadTo(bar.topLeft(), QPointF(bar.left() + r, bar.top()));
            path.lineTo(bar.right() - r, bar.top());
            path.quadTo(bar.topRight(), QPointF(bar.right(), bar.top() + r));
            path.lineTo(bar.bottomRight());
            path.closeSubpath();
            painter.fillPath(path, blue);
        }
        if (hasBottomLabel(d)) {
            painter.setFont(ui::font(9));
            painter.setPen(labelColor);
            painter.drawText(QRectF(bar.center().x() - 12, plot.bottom() + 4, 24, bottomAxis - 4),
                             Qt::AlignHCenter | Qt::AlignTop, QString::number(d));
        }
    }
}
