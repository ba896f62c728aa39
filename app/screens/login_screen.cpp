#include "app/screens/login_screen.h"

#include <QBoxLayout>
#include <QPointer>

#include "app/services/accounts/auth_service.h"
#include "app/utils/async.h"
#include "app/widgets/filled_button.h"
#include "app/widgets/logo_view.h"
#include "app/widgets/text_label.h"

LoginScreen::LoginScreen(AuthService& auth, std::function<void()> onLoginSuccess, QWidget* parent)
    : QWidget(parent), m_auth(auth), m_onLoginSuccess(std::move(onLoginSuccess)) {
    setObjectName(QStringLiteral("loginScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(0);
    // The window's title-bar strip.
    column->addSpacing(52);
    column->addStretch(1);

    auto* logo = new LogoView(88, 22, this);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    auto* title = new TextLabel(QStringLiteral("Quillon"), 26, ui::ColorRole::text, QFont::DemiBold, this);
    title->setObjectName(QStringLiteral("loginTitle"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    auto* byline =
        new TextLabel(QStringLiteral("by Kelvane"), 12, ui::ColorRole::faintText, QFont::Normal, this);
    column->addWidget(byline, 0, Qt::AlignHCenter);
    column->addSpacing(28);

    m_button = new FilledButton(tr("Login"), FilledButton::Style::primary, this);
    m_button->setObjectName(QStringLiteral("loginButton"));
    m_button->setFixedSize(180, 36);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    m_error = new TextLabel(QString(), 12, ui::ColorRole::error, QFont::Normal, this);
    m_error->setObjectName(QStringLiteral("loginError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    // Room for the message is kept, so the button does not move when one appears.
    m_error->setMinimumHeight(m_error->fontMetrics().height() * 2);
    m_error->setMinimumWidth(280);
    column->addWidget(m_error, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(m_button, &QAbstractButton::clicked, this,
            [this] { runDetached(_login(), QStringLiteral("login")); });
    redraw();
}

void LoginScreen::redraw() {
    m_button->setBusy(_busy);
    m_error->setText(_errorText.value_or(QString()));
}

QCoro::Task<> LoginScreen::_login() {
    if (_busy) co_return;
    _busy = true;
    _errorText.reset();
    redraw();

    QPointer<LoginScreen> self(this);
    const bool signedIn = co_await m_auth.login();
    if (!self) co_return;
    if (signedIn) {
        // The root replaces this screen; it stays busy until then.
        if (m_onLoginSuccess) m_onLoginSuccess();
        co_return;
    }
    _errorText = failureText;
    _busy = false;
    redraw();
}
