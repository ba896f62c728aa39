#include "app/main/screen_factory.h"

#include "app/main/root_pages.h"
#include "app/screens/login_screen.h"
#include "app/screens/onboarding/onboarding_screen.h"

QWidget* ScreenFactory::loginScreen(std::function<void()> onLoginSuccess) {
    return new LoginScreen(m_services.auth, std::move(onLoginSuccess));
}

QWidget* ScreenFactory::onboardingScreen(std::function<void()> onComplete) {
    return new OnboardingScreen(m_services.storage, m_services.dictation, std::move(onComplete));
}

QWidget* ScreenFactory::homeScreen(std::function<void()>, std::function<void()>) {
    return new PendingScreenPage(QStringLiteral("Home"));
}
