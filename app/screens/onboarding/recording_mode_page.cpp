/*
 * Lets the user choose hold or toggle recording and set auto-Enter. The page keeps its own copies
 * of both values, calls the screen's callbacks on each change and then calls redraw. redraw is the
 * one place that syncs the two mode cards, the switch, its description and the row's opacity with
 * those copies. Auto-Enter can be changed only in hold mode; in toggle mode the row is faded and
 * the switch is disabled, but it keeps its value.
 */
#include "app/screens/onboarding/recording_mode_page.h"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>

#include "app/screens/onboarding/onboarding_parts.h"
#include "app/widgets/card.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/mode_card.h"
#include "app/widgets/text_label.h"
#include "app/widgets/toggle_switch.h"

using namespace Qt::StringLiterals;

namespace {
// The auto-Enter row is drawn faded while it does not apply (toggle mode).
constexpr qreal kDisabledOpacity = 0.45;
}  // namespace

RecordingModePage::RecordingModePage(bool holdMode, std::function<void(bool)> onHoldModeChanged,
                                     bool enterMode, std::function<void(bool)> onEnterModeChanged,
                                     std::function<void()> onNext, QWidget* parent)
    : QWidget(parent),
      m_holdMode(holdMode),
      m_enterMode(enterMode),
      m_onHoldModeChanged(std::move(onHoldModeChanged)),
      m_onEnterModeChanged(std::move(onEnterModeChanged)) {
    setObjectName(u"recordingModePage"_s);
    QVBoxLayout* column = onboarding::pageColumn(this);
    column->addSpacing(8);
    onboarding::addHeader(column, this, std::nullopt, u"Recording Mode"_s,
                          u"How do you want the hotkey to behave?"_s);
    column->addSpacing(20);

    // Both mode cards go through this lambda, which updates the local copy, reports it to the
    // screen and redraws.
    auto choose = [this](bool hold) {
        m_holdMode = hold;
        if (m_onHoldModeChanged) m_onHoldModeChanged(hold);
        redraw();
    };
    m_hold = new ModeCard(
        {u"Hold"_s, u"Release the hotkey to stop"_s, u"Best for short, on-demand dictation"_s, modeIcon(true),
         holdMode, true},
        [choose] { choose(true); }, this);
    m_hold->setObjectName(u"holdCard"_s);
    column->addWidget(m_hold);
    column->addSpacing(10);
    m_toggle = new ModeCard(
        {u"Toggle"_s, u"Press the hotkey again to stop"_s, u"Hands-free, better for longer dictations"_s,
         modeIcon(false), !holdMode, false},
        [choose] { choose(false); }, this);
    m_toggle->setObjectName(u"toggleCard"_s);
    column->addWidget(m_toggle);
    column->addSpacing(14);

    auto* row = new Card(this);
    m_row = row;
    row->setObjectName(u"enterRow"_s);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 12, 16, 12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(
        new TextLabel(u"Auto-Enter after dictation"_s, 14, ui::ColorRole::text, QFont::DemiBold, row));
    m_description = new TextLabel(QString(), 12, ui::ColorRole::secondaryText, QFont::Normal, row);
    m_description->setObjectName(u"enterDescription"_s);
    texts->addWidget(m_description);
    rowLayout->addLayout(texts, 1);
    m_switch = new ToggleSwitch(row, ui::ColorRole::accent);
    m_switch->setObjectName(u"enterSwitch"_s);
    m_switch->setAccessibleName(u"Auto-Enter after dictation"_s);
    rowLayout->addWidget(m_switch, 0, Qt::AlignVCenter);
    // The effect is created only here; redraw casts graphicsEffect back to set the opacity, so
    // this must stay a QGraphicsOpacityEffect.
    row->setGraphicsEffect(new QGraphicsOpacityEffect(row));
    column->addWidget(row);
    column->addStretch(1);

    auto* next = new FilledButton(u"Continue"_s, FilledButton::Style::primary, this);
    next->setObjectName(u"nextButton"_s);
    next->setMinimumHeight(40);
    column->addWidget(next);
    connect(next, &QAbstractButton::clicked, this, [onNext] { onNext(); });

    connect(m_switch, &QAbstractButton::toggled, this, [this](bool on) {
        // Toggles are ignored in toggle mode, where redraw also keeps the switch disabled.
        if (!m_holdMode) return;
        m_enterMode = on;
        if (m_onEnterModeChanged) m_onEnterModeChanged(on);
        redraw();
    });
    redraw();
}

void RecordingModePage::redraw() {
    m_hold->setSelected(m_holdMode);
    m_toggle->setSelected(!m_holdMode);
    // Switching to toggle keeps the auto-Enter value: what the row shows is what is saved.
    {
        // toggled is blocked while the check is set, so redraw does not re-enter the handler above
        // and report the value a second time.
        const QSignalBlocker block(m_switch);
        m_switch->setChecked(m_enterMode);
    }
    m_switch->setEnabled(m_holdMode);
    m_description->setText(m_enterMode ? u"Submits chat/search forms automatically."_s
                                       : u"Leaves the cursor where the dictation ends."_s);
    // Opacity is 1.0 in hold mode and 0.45 in toggle mode.
    static_cast<QGraphicsOpacityEffect*>(m_row->graphicsEffect())
        ->setOpacity(m_holdMode ? 1.0 : kDisabledOpacity);
}
