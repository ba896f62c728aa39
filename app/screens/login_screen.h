#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class AuthService;
class FilledButton;
class TextLabel;

// Shown while nobody is signed in: one "Login" action that runs the identity
// provider's browser step. What follows a successful login is the caller's.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString failureText = QStringLiteral("Login failed. Please try again.");

    LoginScreen(AuthService& auth, std::function<void()> onLoginSuccess, QWidget* parent = nullptr);

    bool isBusy() const { return _busy; }
    std::optional<QString> errorText() const { return _errorText; }
    FilledButton* loginButton() const { return m_button; }

    // The button's action; a press while busy does nothing.
    QCoro::Task<> _login();

private:
    void redraw();

    AuthService& m_auth;
    std::function<void()> m_onLoginSuccess;
    bool _busy = false;
    std::optional<QString> _errorText;
    FilledButton* m_button;
    TextLabel* m_error;
};
