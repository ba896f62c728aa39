#include "app/screens/login_screen.h"

#include <QBoxLayout>
#include <QPointer>

#include "app/platform/env_loader.h"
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
    column->addSpacing(10);
    m_cancel = new FilledButton(tr("Cancel"), FilledButton::Style::secondary, this);
    m_cancel->setObjectName(QStringLiteral("cancelLoginButton"));
    m_cancel->setFixedSize(180, 32);
    // The layout keeps its place, so nothing moves when it shows.
    QSizePolicy keepPlace = m_cancel->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    m_cancel->setSizePolicy(keepPlace);
    column->addWidget(m_cancel, 0, Qt::AlignHCenter);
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
    m_hint = new TextLabel(accountHint(), 12, ui::ColorRole::secondaryText, QFont::Normal, this);
    m_hint->setObjectName(QStringLiteral("loginAccountHint"));
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    // A fixed width gives the wrapped text its full height in the layout.
    m_hint->setFixedWidth(380);
    m_hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_hint->setVisible(!m_hint->text().isEmpty());
    column->addWidget(m_hint, 0, Qt::AlignHCenter);

    connect(m_button, &QAbstractButton::clicked, this,
            [this] { runDetached(_login(), QStringLiteral("login")); });
    connect(m_cancel, &QAbstractButton::clicked, this, &LoginScreen::_cancel);
    redraw();
}

QString LoginScreen::accountHint() const {
    const QString account = EnvConfig::value(QStringLiteral("LOCAL_SIGN_IN_ACCOUNT")).value_or(QString());
    if (account.isEmpty()) return {};
    return tr("Local sign-in service: sign in as \u201c%1\u201d.\nForgot the password? Run "
              "scripts/run-app.sh --reset-password")
        .arg(account);
}

void LoginScreen::redraw() {
    // Shown before the busy button gives up the focus and hidden after it is
    // back, so the keyboard focus passes between the two.
    const bool cancellable = _busy && !_cancelled;
    if (cancellable) m_cancel->setVisible(true);
    m_button->setBusy(_busy);
    if (!cancellable) m_cancel->setVisible(false);
    m_error->setText(_errorText.value_or(QString()));
}

void LoginScreen::_cancel() {
    if (!_busy || _cancelled) return;
    _cancelled = true;
    m_auth.cancelLogin();
    redraw();
}

QCoro::Task<> LoginScreen::_login() {
    if (_busy) co_return;
    _busy = true;
    _cancelled = false;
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
    // A sign-in the user cancelled is no failure to report.
    if (!_cancelled) _errorText = failureText;
    _busy = false;
    _cancelled = false;
    redraw();
}
