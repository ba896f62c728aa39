#pragma once

#include <QString>
#include <functional>

#include "app/main/app_services.h"

class QWidget;

// Builds the screens the root shows. Each screen plugs in here; the root only
// decides which one is shown and hands over its callbacks.
class ScreenFactory {
public:
    explicit ScreenFactory(AppServices services) : m_services(services) {}
    virtual ~ScreenFactory() = default;

    virtual QWidget* loginScreen(std::function<void()> onLoginSuccess);
    // With `rerun` (Run Setup Again) the pages start from the values in use.
    virtual QWidget* onboardingScreen(std::function<void()> onComplete, bool rerun);
    virtual QWidget* homeScreen(std::function<void()> onLogout, std::function<void()> onRunSetupAgain);

protected:
    AppServices m_services;
};
