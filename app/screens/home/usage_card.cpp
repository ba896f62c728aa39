/*
 * UsageRing draws a share between 0 and 1 as a coloured ring. UsageCard is a clickable card that
 * puts one ring beside the usage text and a plan line, all taken once from a BillingData in its
 * constructor. The card emits tapped on a left-button release inside it, or on Space, Return or
 * Enter while it has focus.
 */
#include "app/screens/home/usage_card.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "app/widgets/text_label.h"

UsageRing::UsageRing(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("usageRing"));
    setFixedSize(40, 40);
}

ui::ColorRole UsageRing::roleFor(double usagePercent) {
    // usagePercent is a fraction, not a percentage: 0.8 and above is red, and 0.5 up to 0.8 is
    // orange.
    if (usagePercent >= 0.8) return ui::ColorRole::error;
    if (usagePercent >= 0.5) return ui::ColorRole::warning;
    return ui::ColorRole::success;
}

void UsageRing::setPercent(double usagePercent) {
    // Values outside 0 to 1 are clamped: 1.3 draws a full ring and -0.2 an empty one.
    m_percent = qBound(0.0, usagePercent, 1.0);
    update();
}

QColor UsageRing::color() const {
    return ui::color(roleFor(m_percent), this);
}

void UsageRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr qreal stroke = 5;
    // The rect is inset by half the stroke plus one pixel on each side so the 5-pixel pen stays
    // inside the widget: 40 by 40 becomes a 33 by 33 box at (3.5, 3.5).
    const QRectF box =
        QRectF(rect()).adjusted(stroke / 2 + 1, stroke / 2 + 1, -stroke / 2 - 1, -stroke / 2 - 1);
    const QColor fill = color();
    // The whole circle is always drawn first as a faint track, in the same colour at 20 % alpha.
    painter.setPen(QPen(ui::withAlpha(fill, 0.2), stroke));
    painter.drawEllipse(box);
    if (m_percent <= 0) return;
    // drawArc works in sixteenths of a degree. The start, 90*16, is twelve o'clock, and a negative
    // span runs clockwise: 0.65 gives a span of -3744, which is 234 degrees.
    painter.setPen(QPen(fill, stroke, Qt::SolidLine, Qt::RoundCap));
    // From twelve o'clock, clockwise.
    painter.drawArc(box, 90 * 16, -int(m_percent * 360 * 16));
}

UsageCard::UsageCard(const BillingData& data, QWidget* parent) : Card(parent) {
    setObjectName(QStringLiteral("usageCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    m_ring = new UsageRing(this);
    m_ring->setPercent(data.usagePercent());
    row->addWidget(m_ring, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_usage = new TextLabel(data.usageDisplay(), 14, ui::ColorRole::text, QFont::DemiBold, this);
    m_usage->setObjectName(QStringLiteral("usageText"));
    texts->addWidget(m_usage);
    m_plan = new TextLabel(planLine(data), 11, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_plan->setObjectName(QStringLiteral("planText"));
    m_plan->setWordWrap(true);
    texts->addWidget(m_plan);
    row->addLayout(texts, 1);
}

QString UsageCard::planLine(const BillingData& data) {
    // Without an organisation name, the line falls back to the word "organization".
    if (data.isOrganizationBilling) {
        return QStringLiteral("%1 • Shared via %2 • Tap to view")
            .arg(data.planName, data.organizationName.value_or(QStringLiteral("organization")));
    }
    return QStringLiteral("%1 • Tap to manage").arg(data.planName);
}

QString UsageCard::usageText() const {
    return m_usage->text();
}

QString UsageCard::planText() const {
    return m_plan->text();
}

void UsageCard::mouseReleaseEvent(QMouseEvent* event) {
    // Acting only on a release inside the rect means a press dragged off the card before release
    // emits nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

void UsageCard::keyPressEvent(QKeyEvent* event) {
    // The handled keys emit and stop here; every other key goes on to Card.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit tapped();
        return;
    }
    Card::keyPressEvent(event);
}
