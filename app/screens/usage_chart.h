#pragma once

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>
#include <optional>

// Minutes per day of one calendar month as bars: one bar per day, the scale
// topping out at 1.2 × the largest day (at least 1 minute), horizontal grid
// lines only, "{n}m" labels on the left and day numbers for day 1, every
// fifth day and the last day at the bottom. Hovering a bar shows its day and
// duration.
class UsageChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int leftAxis = 36;
    static constexpr int bottomAxis = 22;

    explicit UsageChart(QWidget* parent = nullptr);

    // `today` picks the month; `dailyUsage` is seconds per "yyyy-MM-dd" key.
    void setMonth(QDate today, const QList<QPair<QString, qint64>>& dailyUsage);

    int dayCount() const { return int(m_minutes.size()); }
    double barValue(int day) const { return m_minutes.value(day - 1); }
    double barWidth() const { return dayCount() < 29 ? 8 : 6; }
    double topOfScale() const { return 1.2 * m_largest; }
    double gridInterval() const;
    // Minutes at which left labels are drawn, and their texts.
    QList<double> leftLabelValues() const;
    static QString leftLabel(double minutes);
    QStringList bottomLabels() const;
    // Whether the day has its number under the axis.
    bool hasBottomLabel(int day) const;
    // The day under a point of the widget, if it lies over a bar's column.
    std::optional<int> dayAt(QPointF point) const;
    QRectF barRect(int day) const;
    // "Day {d}\n{duration}", none for a bar of 0.
    std::optional<QString> tooltipFor(int day) const;

    QSize sizeHint() const override { return {480, 180}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QRectF plotArea() const;
    double yFor(double minutes) const;

    QList<double> m_minutes;
    double m_largest = 1;
};
