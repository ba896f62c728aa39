#pragma once

#include <QString>
#include <QWidget>

#include "app/services/accounts/billing_service.h"
#include "app/widgets/card.h"
#include "app/widgets/theme.h"

class TextLabel;

// The used share of the month's allowance as a ring: green below half,
// orange from half to below 80 %, red from 80 % on.
class UsageRing : public QWidget {
    Q_OBJECT
public:
    explicit UsageRing(QWidget* parent = nullptr);

    static ui::ColorRole roleFor(double usagePercent);
    void setPercent(double usagePercent);
    double percent() const { return m_percent; }
    QColor color() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_percent = 0;
};

// Plan and time left; a click opens the billing page.
class UsageCard : public Card {
    Q_OBJECT
public:
    explicit UsageCard(const BillingData& data, QWidget* parent = nullptr);

    // "{plan} • Shared via {organisation} • Tap to view" or "{plan} • Tap to manage".
    static QString planLine(const BillingData& data);
    UsageRing* ring() const { return m_ring; }
    QString usageText() const;
    QString planText() const;

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    UsageRing* m_ring;
    TextLabel* m_usage;
    TextLabel* m_plan;
};
