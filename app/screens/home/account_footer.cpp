/*
 * Builds the footer under the home screen: a centred version line above a row that pairs the
 * user's name and e-mail with the sign-out button. setUser fills the two name labels from an
 * optional profile and can be called again at any time. The three text getters read back what the
 * labels currently show. Clicks on the button are re-emitted as signOutClicked, and signOutButton
 * hands the owner the button itself, for example to mark it busy.
 */
#include "app/screens/home/account_footer.h"

#include <QBoxLayout>

#include "app/widgets/filled_button.h"
#include "app/widgets/text_label.h"

AccountFooter::AccountFooter(const QString& version, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("accountFooter"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The version text is shown as given, prefixed with "v".
    m_version =
        new TextLabel(QStringLiteral("v") + version, 11, ui::ColorRole::faintText, QFont::Normal, this);
    m_version->setObjectName(QStringLiteral("versionText"));
    m_version->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_version);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    m_name = new TextLabel(QString(), 13, ui::ColorRole::text, QFont::Medium, this);
    m_name->setObjectName(QStringLiteral("userName"));
    names->addWidget(m_name);
    m_email = new TextLabel(QString(), 11, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_email->setObjectName(QStringLiteral("userEmail"));
    names->addWidget(m_email);
    // Stretch 1 gives the name column all spare width, so the button sits at the right edge.
    row->addLayout(names, 1);
    m_signOut = new FilledButton(QStringLiteral("Sign Out"), FilledButton::Style::secondary, this);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    connect(m_signOut, &QAbstractButton::clicked, this, &AccountFooter::signOutClicked);
    row->addWidget(m_signOut, 0, Qt::AlignVCenter);
    column->addLayout(row);
}

// A missing profile and a profile without a name both show "User".
void AccountFooter::setUser(const std::optional<UserProfile>& user) {
    const std::optional<QString> name = user ? user->name : std::nullopt;
    const std::optional<QString> email = user ? user->email : std::nullopt;
    m_name->setText(name.value_or(QStringLiteral("User")));
    m_email->setText(email.value_or(QString()));
    // A missing profile and a missing e-mail both hide the label, so the name has no empty line
    // under it.
    m_email->setVisible(email.has_value());
}

QString AccountFooter::versionText() const {
    return m_version->text();
}

QString AccountFooter::nameText() const {
    return m_name->text();
}

QString AccountFooter::emailText() const {
    return m_email->text();
}
