#pragma once

#include <QString>
#include <optional>

// The signed-in user. `sub` is the user's only identity towards the backend.
struct UserProfile {
    QString sub;
    std::optional<QString> name;
    std::optional<QString> email;
};

// Sign-in state of the application. The rest of the app reads `user()`;
// an absent user or an empty `sub` means signed out.
class AuthService {
public:
    static AuthService& instance();

    AuthService() = default;
    virtual ~AuthService() = default;
    AuthService(const AuthService&) = delete;
    AuthService& operator=(const AuthService&) = delete;

    std::optional<UserProfile> user() const { return _user; }
    bool isAuthenticated() const { return _user.has_value(); }

    // Replaces the current user (a completed sign-in, a restored session, or sign-out with none).
    void setUser(std::optional<UserProfile> user) { _user = std::move(user); }

private:
    std::optional<UserProfile> _user;
};
