#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <memory>
#include <optional>

#include "app/main/app_services.h"
#include "app/main/screen_factory.h"

// The root of the window: shows loading, login, onboarding or home from the
// sign-in and onboarding state, and starts or stops the session controller as
// the user signs in, finishes onboarding or signs out. Screens pushed over
// the current one (settings, history) are dropped when it is replaced.
class QuillonApp : public QStackedWidget {
    Q_OBJECT
public:
    enum class Screen { loading, startupError, login, onboarding, home };
    Q_ENUM(Screen)

    static inline const QString onboardingCompleteKey = QStringLiteral("onboarding_complete");

    // Starts the start-up check at once. Without a factory the app's own screens are used.
    explicit QuillonApp(AppServices services, std::unique_ptr<ScreenFactory> factory = nullptr,
                        QWidget* parent = nullptr);
    ~QuillonApp() override;

    Screen screen() const { return m_shown; }
    QWidget* rootScreen() const { return m_rootScreen; }
    bool isLoading() const { return _isLoading; }
    bool isLoggedIn() const { return _isLoggedIn; }
    bool needsOnboarding() const { return _needsOnboarding; }

    // Callbacks handed to the screens.
    void onLoginSuccess();
    void onOnboardingComplete();
    void onLogout();
    void onRunSetupAgain();

    // Navigation over the current root screen.
    void pushScreen(QWidget* screen);
    void popScreen();

    QCoro::Task<> _checkState();
    QCoro::Task<> _onLoginSuccess();
    QCoro::Task<> _onOnboardingComplete();
    QCoro::Task<> _onLogout();

signals:
    // A different root screen was put in place.
    void screenChanged(QuillonApp::Screen screen);
    // A root screen reached the display: its first paint is done.
    void screenShown(QuillonApp::Screen screen);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Screen _buildHome() const;
    void updateScreen();
    void failed(const QString& what, const QString& error);
    QCoro::Task<bool> readOnboardingComplete();
    void followWindow();

    AppServices m_services;
    std::unique_ptr<ScreenFactory> m_factory;
    bool _isLoading = true;
    bool _isLoggedIn = false;
    bool _needsOnboarding = true;
    // Set by Run Setup Again: the walk-through starts from the values in use.
    bool _rerunningSetup = false;
    // Set when the start-up check or a transition could not finish.
    std::optional<QString> m_failure;
    Screen m_shown = Screen::loading;
    QPointer<QWidget> m_rootScreen;
    QPointer<QWidget> m_window;
};
