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
// provider's browser step, and "Cancel" while that step waits on the browser.
// What follows a successful login is the caller's. With the local sign-in
// service the screen names its account and how to reset the password.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    static inline const QString failureText = QStringLiteral("Login failed. Please try again.");

    LoginScreen(AuthService& auth, std::function<void()> onLoginSuccess, QWidget* parent = nullptr);

    bool isBusy() const { return _busy; }
    std::optional<QString> errorText() const { return _errorText; }
    FilledButton* loginButton() const { return m_button; }
    FilledButton* cancelButton() const { return m_cancel; }
    // The local service's account hint; empty for a real deployment.
    QString accountHint() const;

    // The button's action; a press while busy does nothing.
    QCoro::Task<> _login();
    // Gives up the sign-in under way: no error is shown, Login starts over.
    void _cancel();

private:
    void redraw();

    AuthService& m_auth;
    std::function<void()> m_onLoginSuccess;
    bool _busy = false;
    bool _cancelled = false;
    std::optional<QString> _errorText;
    FilledButton* m_button;
    FilledButton* m_cancel;
    TextLabel* m_error;
    TextLabel* m_hint;
};
