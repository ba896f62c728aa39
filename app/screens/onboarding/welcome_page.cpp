/*
 * Builds the first onboarding page: the logo, the app's name and tagline centred between two
 * stretches, and a start button at the bottom that calls onNext.
 */
#include "app/screens/onboarding/welcome_page.h"

#include <QBoxLayout>

#include "app/screens/onboarding/onboarding_parts.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/logo_view.h"
#include "app/widgets/text_label.h"

using namespace Qt::StringLiterals;

WelcomePage::WelcomePage(std::function<void()> onNext, QWidget* parent) : QWidget(parent) {
    setObjectName(u"welcomePage"_s);
    QVBoxLayout* column = onboarding::pageColumn(this);
    column->addStretch(1);
    column->addWidget(new LogoView(120, 24, this), 0, Qt::AlignHCenter);
    column->addSpacing(24);
    onboarding::addHeader(column, this, std::nullopt, u"Quillon"_s, u"Voice to text, anywhere"_s);
    column->addSpacing(8);
    onboarding::addLine(column, this, u"Dictate into any app with a simple hotkey"_s, 13,
                        ui::ColorRole::faintText);
    column->addStretch(1);
    auto* start = new FilledButton(u"Get Started"_s, FilledButton::Style::primary, this);
    start->setObjectName(u"nextButton"_s);
    start->setMinimumHeight(40);
    column->addWidget(start);
    // onNext is copied into the lambda and runs on each click; this page does nothing else when
    // the button is pressed.
    connect(start, &QAbstractButton::clicked, this, [onNext] { onNext(); });
}
