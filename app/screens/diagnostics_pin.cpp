/*
 * Gates the in-app log behind a support PIN, asked for in an Alert. promptDiagnosticsPin returns
 * true at once once a correct PIN has been entered in this process. Otherwise it builds the dialog
 * (prompt, password field, hidden error label), awaits the dialog's result and reports whether it
 * was accepted. The Unlock button only produces a result code; the triggered handler decides. On a
 * match it records the unlock and closes the dialog with accepted. On a mismatch it shows the
 * error and leaves the dialog open for another try.
 */
#include <QBoxLayout>
#include <QLineEdit>
#include <QPointer>

#include "app/global/app_config.h"
#include "app/screens/diagnostics_screen.h"
#include "app/widgets/alert.h"
#include "app/widgets/text_label.h"

namespace {
// Set by a correct PIN; stays set until the process ends.
bool _diagnosticsUnlocked = false;
}  // namespace

QCoro::Task<bool> promptDiagnosticsPin(QWidget* context) {
    if (_diagnosticsUnlocked) co_return true;

    auto* alert = new Alert(context, QStringLiteral("Diagnostics"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* text = new TextLabel(QStringLiteral("Enter the support PIN to view the in-app log."), 13,
                               ui::ColorRole::text, QFont::Normal, content);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* field = new QLineEdit(content);
    field->setObjectName(QStringLiteral("pinField"));
    field->setPlaceholderText(QStringLiteral("PIN"));
    // The field masks the input, and the hints ask for a digit keyboard with no prediction or
    // saving.
    field->setEchoMode(QLineEdit::Password);
    field->setAlignment(Qt::AlignCenter);
    QFont big = ui::font(22, QFont::DemiBold);
    big.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    field->setFont(big);
    field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
    column->addWidget(field);
    auto* error = new TextLabel(QString(), 12, ui::ColorRole::error, QFont::Normal, content);
    error->setObjectName(QStringLiteral("pinError"));
    error->hide();
    column->addWidget(error);
    alert->setContent(content);
    alert->setInitialFocus(field);
    alert->addAction(QStringLiteral("Cancel"), Alert::rejected);
    // This is Unlock's own result code, so the handler can tell Unlock apart from Cancel.
    constexpr int unlockResult = 2;
    FilledButton* unlock =
        alert->addAction(QStringLiteral("Unlock"), unlockResult, FilledButton::Style::primary, false);
    unlock->setObjectName(QStringLiteral("unlockButton"));
    alert->setDefaultAction(unlock);
    // The field is the connection's context, so the handler is disconnected once the dialog's
    // content is destroyed.
    QObject::connect(alert, &Alert::triggered, field, [alert, field, error](int result) {
        if (result != unlockResult) return;
        // Compared exactly: a PIN with a stray space is wrong.
        if (field->text() == AppConfig::diagnosticsPin()) {
            _diagnosticsUnlocked = true;
            alert->done(Alert::accepted);
            return;
        }
        error->setText(QStringLiteral("Wrong PIN. Try again."));
        // The dialog stays open with the field as typed, so the user can correct it and press
        // Unlock again.
        error->show();
    });
    const int result = co_await alert->exec();
    // Cancel, or any close other than done(accepted) after a match, yields false.
    co_return result == Alert::accepted;
}
