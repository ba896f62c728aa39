/*
 * Builds the Display settings section with one control, a slider for the preview overlay's font
 * size. Each slider change starts a detached _setOverlayFontSize task. That task waits for the
 * dictation service to store the value, then updates only the point label and the sample text. The
 * starting value is read from the service when the section is constructed.
 */
#include "app/screens/settings/display_section.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSlider>

#include "app/screens/settings_parts.h"
#include "app/screens/settings_screen.h"
#include "app/services/dictation/dictation_service.h"
#include "app/utils/async.h"
#include "app/widgets/text_label.h"
#include "app/widgets/theme.h"

using namespace settings_ui;

void DisplaySection::build(QVBoxLayout* column) {
    column->addWidget(sectionFrame(buildDisplay(), QStringLiteral("Display")));
}

QWidget* DisplaySection::buildDisplay() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* top = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    auto* heading =
        new TextLabel(QStringLiteral("Preview font size"), 13, ui::ColorRole::text, QFont::Medium, box);
    heading->setWordWrap(true);
    texts->addWidget(heading);
    auto* detail = new TextLabel(QStringLiteral("Font size for the hold-mode preview overlay"), 11,
                                 ui::ColorRole::secondaryText, QFont::Normal, box);
    detail->setWordWrap(true);
    texts->addWidget(detail);
    top->addLayout(texts, 1);
    // The stored size is a double and is rounded for display, so 13.6 shows as "14pt".
    auto* value = new TextLabel(QStringLiteral("%1pt").arg(qRound(_overlayFontSize)), 13, ui::ColorRole::text,
                                QFont::DemiBold, box);
    value->setObjectName(QStringLiteral("fontValue"));
    m_fontValue = value;
    top->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
    column->addLayout(top);
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("fontSlider"));
    // Single and page steps are both 1, so each key press moves one point; a starting value
    // outside 12 to 24 is clamped by the slider.
    slider->setRange(12, 24);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setValue(qRound(_overlayFontSize));
    connect(slider, &QSlider::valueChanged, this, [this](int size) {
        // Each value change starts its own task, so dragging from 12 to 16 starts four writes.
        runDetached(_setOverlayFontSize(size), QStringLiteral("settings: font size"));
    });
    column->addWidget(slider);
    auto* sample = new QLabel(QStringLiteral("The quick brown fox jumps over the lazy dog"), box);
    sample->setObjectName(QStringLiteral("fontSample"));
    sample->setWordWrap(true);
    sample->setFont(ui::font(qRound(_overlayFontSize)));
    sample->setStyleSheet(QStringLiteral(
        "QLabel { background: #262626; color: #F2F2F7; border-radius: 10px; padding: 12px; }"));
    m_fontSample = sample;
    column->addWidget(sample);
    return box;
}

QCoro::Task<> DisplaySection::_setOverlayFontSize(double value) {
    // The section may be destroyed while the service call is pending; the guard stops the rest
    // from touching it.
    QPointer<DisplaySection> self(this);
    co_await dictation().setOverlayFontSize(value);
    if (!self) co_return;
    // The local copy changes only after the service has accepted the value.
    _overlayFontSize = value;
    // Only the value text and the sample follow, so a slider being dragged stays put.
    if (m_fontValue) m_fontValue->setText(QStringLiteral("%1pt").arg(qRound(_overlayFontSize)));
    if (m_fontSample) {
        m_fontSample->setFont(ui::font(qRound(_overlayFontSize)));
        // A new font changes the label's size hint, so the layout must be told to recompute it.
        m_fontSample->updateGeometry();
    }
}
