/*
 * Builds the final page: a large check, a header without its own symbol, a card showing the hotkey
 * text with a line for hold or toggle behaviour, and a finish button. The values are read once, at
 * construction; the screen builds a new page on each visit, so the page shows the choices as they
 * are at that moment.
 */
#include "app/screens/onboarding/ready_page.h"

#include <QBoxLayout>

#include "app/screens/onboarding/onboarding_parts.h"
#include "app/utils/hotkey_display.h"
#include "app/widgets/card.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

ReadyPage::ReadyPage(const QStringList& modifiers, const std::optional<QString>& hotkeyKey, bool holdMode,
                     std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"readyPage"_s);
    QVBoxLayout* column = onboarding::pageColumn(this);
    // The stretches above the check and below the card centre the content vertically and push the
    // finish button to the bottom.
    column->addStretch(1);
    column->addWidget(
        new onboarding::GlyphView(onboarding::Glyph::check, 88, ui::ColorRole::success, true, this), 0,
        Qt::AlignHCenter);
    column->addSpacing(20);
    // std::nullopt makes addHeader skip its symbol, because the larger check above already stands
    // in for it.
    onboarding::addHeader(column, this, std::nullopt, u"You're All Set!"_s, u"Quillon is ready to use"_s);
    column->addSpacing(24);

    auto* card = new Card(this);
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(20, 16, 20, 16);
    inner->setSpacing(6);
    auto* caption = new TextLabel(u"Your hotkey"_s, 12, ui::ColorRole::secondaryText, QFont::Normal, card);
    caption->setAlignment(Qt::AlignCenter);
    inner->addWidget(caption);
    m_hotkey =
        new TextLabel(hotkey::hotkeyText(modifiers, hotkeyKey), 30, ui::ColorRole::text, QFont::Bold, card);
    m_hotkey->setObjectName(u"readyHotkey"_s);
    m_hotkey->setAlignment(Qt::AlignCenter);
    inner->addWidget(m_hotkey);
    auto* how = new TextLabel(
        holdMode ? u"Hold to record, release to stop"_s : u"Press to start, press again to stop"_s, 13,
        ui::ColorRole::secondaryText, QFont::Normal, card);
    how->setObjectName(u"readyBehaviour"_s);
    how->setAlignment(Qt::AlignCenter);
    inner->addWidget(how);
    column->addWidget(card);
    column->addStretch(1);

    auto* finish = new FilledButton(u"Start Using Quillon"_s, FilledButton::Style::primary, this);
    finish->setObjectName(u"finishButton"_s);
    finish->setMinimumHeight(40);
    column->addWidget(finish);
    // onFinish is copied into the lambda; the screen passes a callback that runs the completion.
    connect(finish, &QAbstractButton::clicked, this, [onFinish] { onFinish(); });
}
