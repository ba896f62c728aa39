#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "app/services/accounts/auth_service.h"

class FilledButton;
class TextLabel;

// The version, and the signed-in user with the "Sign Out" button.
class AccountFooter : public QWidget {
    Q_OBJECT
public:
    explicit AccountFooter(const QString& version, QWidget* parent = nullptr);

    // Name (or "User") above the e-mail (or nothing).
    void setUser(const std::optional<UserProfile>& user);
    FilledButton* signOutButton() const { return m_signOut; }
    QString versionText() const;
    QString nameText() const;
    QString emailText() const;

signals:
    void signOutClicked();

private:
    TextLabel* m_version;
    TextLabel* m_name;
    TextLabel* m_email;
    FilledButton* m_signOut;
};
