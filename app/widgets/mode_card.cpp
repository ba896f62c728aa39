/*
 * Builds a selectable card with an icon tile, a title with an optional Default badge, a subtitle,
 * a description and a check circle. One shared m_progress, 0 when unselected and 1 when selected,
 * drives every selection colour: the tile and the circle read it through a pointer on each paint,
 * and applyColors maps it onto the card's highlight and the subtitle's role. setSelected animates
 * it over 200 ms, calling applyColors at each step. A left click released inside the card, or
 * Space, Return or Enter, calls the tap callback, which does not select the card by itself.
 */
#include "app/widgets/mode_card.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

namespace {

// Mixes each channel linearly, alpha included: t = 0 gives from, t = 1 gives to, and 0.5 gives the
// midpoint.
QColor blend(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t),
                            float(from.alphaF() + (to.alphaF() - from.alphaF()) * t));
}

// The square tile with the card's symbol.
class IconTile : public QWidget {
public:
    // progress points at the owning card's m_progress, so the tile reads the live animation value
    // without being told of changes.
    IconTile(ui::Glyph glyph, const double* progress, QWidget* parent)
        : QWidget(parent), m_glyph(glyph), m_progress(progress) {
        setFixedSize(50, 50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = ui::isDark(this);
        const QColor accent = ui::color(ui::ColorRole::accent, dark);
        const QColor neutral = dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xF2, 0xF2, 0xF7);
        painter.setPen(Qt::NoPen);
        // As progress runs from 0 to 1, the background goes from a fixed neutral grey to a faint
        // accent, and the glyph goes from secondary ink to accent.
        painter.setBrush(blend(neutral, ui::withAlpha(accent, dark ? 0.35 : 0.16), *m_progress));
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
        // A 13 px inset on each side leaves a 24 px glyph box inside the 50 px tile.
        ui::drawGlyph(painter, m_glyph, QRectF(rect()).adjusted(13, 13, -13, -13),
                      blend(ui::color(ui::ColorRole::secondaryText, dark), accent, *m_progress));
    }

private:
    ui::Glyph m_glyph;
    const double* m_progress;
};

// The filled check-mark circle, or an empty circle.
class CheckCircle : public QWidget {
public:
    CheckCircle(const double* progress, QWidget* parent) : QWidget(parent), m_progress(progress) {
        setFixedSize(22, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = ui::isDark(this);
        const QColor accent = ui::color(ui::ColorRole::accent, dark);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        // Nothing is blended here: the circle flips from outline to a filled check when progress
        // crosses 0.5.
        if (*m_progress < 0.5) {
            painter.setPen(QPen(ui::color(ui::ColorRole::border, dark), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box);
            return;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(box);
        QPen tick(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        // The tick's points are in the 22 px widget's coordinates and lie inside the 20 px circle.
        const QPointF points[] = {{6.5, 11.5}, {9.5, 14.5}, {15.5, 8}};
        painter.drawPolyline(points, 3);
    }

private:
    const double* m_progress;
};

// The small grey "Default" badge after the title.
class Badge : public QWidget {
public:
    Badge(QString text, QWidget* parent) : QWidget(parent), m_text(std::move(text)) {
        setFont(ui::font(10, QFont::DemiBold));
        const QFontMetrics metrics(font());
        // Sized to the text plus 6 px on each side and 2 px above and below.
        setFixedSize(metrics.horizontalAdvance(m_text) + 12, metrics.height() + 4);
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = ui::isDark(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dark ? QColor(0x48, 0x48, 0x4A) : QColor(0xE5, 0xE5, 0xEA));
        painter.drawRoundedRect(QRectF(rect()), 5, 5);
        painter.setPen(ui::color(ui::ColorRole::secondaryText, dark));
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

}  // namespace

// Hold mode gets the hold-down glyph, and the other mode gets the toggle arrows.
ui::Glyph modeIcon(bool hold) {
    return hold ? ui::Glyph::holdDown : ui::Glyph::toggleArrows;
}

ModeCard::ModeCard(Options options, std::function<void()> onTap, QWidget* parent)
    : Card(parent),
      m_options(std::move(options)),
      m_onTap(std::move(onTap)),
      m_animation(new QVariantAnimation(this)),
      m_progress(m_options.selected ? 1.0 : 0.0) {
    setObjectName(QStringLiteral("modeCard"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(14);
    m_tile = new IconTile(m_options.icon, &m_progress, this);
    row->addWidget(m_tile, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout();
    column->setSpacing(3);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    auto* title = new TextLabel(m_options.title, 16, ui::ColorRole::text, QFont::DemiBold, this);
    title->setWordWrap(true);
    titleRow->addWidget(title);
    if (m_options.isDefault) {
        auto* badge = new Badge(tr("Default"), this);
        badge->setObjectName(QStringLiteral("defaultBadge"));
        titleRow->addWidget(badge, 0, Qt::AlignVCenter);
    }
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    m_subtitle = new TextLabel(m_options.subtitle, 13, ui::ColorRole::secondaryText, QFont::Medium, this);
    m_subtitle->setWordWrap(true);
    column->addWidget(m_subtitle);
    auto* description =
        new TextLabel(m_options.description, 12, ui::ColorRole::faintText, QFont::Normal, this);
    description->setWordWrap(true);
    column->addWidget(description);
    row->addLayout(column, 1);

    m_check = new CheckCircle(&m_progress, this);
    m_check->setObjectName(QStringLiteral("checkCircle"));
    row->addWidget(m_check, 0, Qt::AlignVCenter);

    m_animation->setDuration(200);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        applyColors();
    });
    // Applies the starting progress once, because the animation calls applyColors only while it
    // runs.
    applyColors();
}

void ModeCard::setSelected(bool selected) {
    // Repeating the current value returns early, so an animation already in flight is not
    // restarted.
    if (selected == m_options.selected) return;
    m_options.selected = selected;
    // Starting from the current progress lets a reversal partway through continue from the colours
    // on screen, for example from 0.4 back to 0.
    m_animation->stop();
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
}

void ModeCard::applyColors() {
    const bool dark = ui::isDark(this);
    const QColor accent = ui::color(ui::ColorRole::accent, dark);
    // The fill's alpha and the border blend both scale with progress, and the third argument runs
    // from 1 to 2; at halfway, a dark card gets a 0.09-alpha accent fill and 1.5.
    setHighlight(ui::withAlpha(accent, (dark ? 0.18 : 0.08) * m_progress),
                 blend(ui::color(ui::ColorRole::border, dark), accent, m_progress), 1 + m_progress);
    // The subtitle switches to accent at the same halfway point at which the check circle fills.
    m_subtitle->setColorRole(m_progress >= 0.5 ? ui::ColorRole::accent : ui::ColorRole::secondaryText);
    m_tile->update();
    m_check->update();
}

void ModeCard::paintEvent(QPaintEvent* event) {
    Card::paintEvent(event);
    // The dashed focus ring is drawn over Card's own painting, 3 px inside the edge, and only
    // while the card has focus.
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ui::withAlpha(ui::color(ui::ColorRole::accent, this), 0.5), 1, Qt::DashLine));
    painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 10, 10);
}

void ModeCard::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left-button release still over the card counts, so dragging off the card before
    // releasing cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
    Card::mouseReleaseEvent(event);
}

void ModeCard::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        m_onTap) {
        m_onTap();
        // The key is consumed here and is not passed on to Card.
        return;
    }
    Card::keyPressEvent(event);
}

void ModeCard::changeEvent(QEvent* event) {
    Card::changeEvent(event);
    // Colours come from the current palette, and outside the animation only this call recomputes
    // the highlight after a theme change.
    if (event->type() == QEvent::PaletteChange) applyColors();
}
