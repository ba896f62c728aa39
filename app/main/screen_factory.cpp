/*
 * Creates each top-level screen from the shared services and passes the root's callbacks straight
 * through. None of the returned widgets is given a parent here.
 */
#include "app/main/screen_factory.h"

#include "app/screens/home/home_screen.h"
#include "app/screens/login_screen.h"
#include "app/screens/onboarding/onboarding_screen.h"

QWidget* ScreenFactory::loginScreen(std::function<void()> onLoginSuccess) {
    return new LoginScreen(m_services.auth, std::move(onLoginSuccess));
}

QWidget* ScreenFactory::onboardingScreen(std::function<void()> onComplete, bool rerun) {
    // Starts from the platform defaults and changes only fromCurrentValues, so a rerun keeps every
    // other platform option.
    OnboardingOptions options = OnboardingOptions::platformDefaults();
    options.fromCurrentValues = rerun;
    return new OnboardingScreen(m_services.storage, m_services.dictation, std::move(onComplete),
                                std::move(options));
}

QWidget* ScreenFactory::homeScreen(std::function<void()> onLogout, std::function<void()> onRunSetupAgain) {
    return new HomeScreen(m_services, std::move(onLogout), std::move(onRunSetupAgain));
}
