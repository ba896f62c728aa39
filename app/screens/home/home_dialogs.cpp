/*
 * Shows the home screen's three alerts over an anchor widget and tracks which are open. Each show
 * method checks its own open flag and the shared count, builds the alert with newAlert, marks
 * itself open and hooks the alert's finished signal to closed. closed clears that flag and lowers
 * the count. The user's answers leave this object as signals. The error and no-time dialogs refuse
 * while any dialog is counted, but the permission dialog opens regardless. QPointers to the alerts
 * let the destructor close those still open.
 */
#include "app/screens/home/home_dialogs.h"

#include <QDebug>

#include "app/widgets/alert.h"
#include "app/widgets/text_label.h"

namespace {

// Wraps a message in double quotes for the log lines, so empty or space-padded text still shows
// its edges.
QString quoted(const QString& message) {
    return QLatin1Char('"') + message + QLatin1Char('"');
}

}  // namespace

HomeDialogs::HomeDialogs(QWidget* anchor, QObject* parent) : QObject(parent), m_anchor(anchor) {}

HomeDialogs::~HomeDialogs() {
    // A QPointer's data() is null once its alert was deleted, so only live alerts are closed.
    for (Alert* alert : {m_error.data(), m_noTime.data(), m_permission.data()}) {
        if (!alert) continue;
        // Their close handlers would reach this object while it goes away.
        alert->disconnect(this);
        alert->done(Alert::rejected);
    }
}

Alert* HomeDialogs::newAlert(const QString& title, const QString& text) {
    auto* alert = new Alert(m_anchor, title);
    auto* body = new TextLabel(text, 13, ui::ColorRole::secondaryText);
    body->setObjectName(QStringLiteral("alertMessage"));
    body->setWordWrap(true);
    // Width is bounded to 300–380, so a long message wraps into a column instead of one wide line.
    body->setMinimumWidth(300);
    body->setMaximumWidth(380);
    alert->setContent(body);
    return alert;
}

void HomeDialogs::closed(bool* flag) {
    *flag = false;
    // Clamped to 0..1. If the permission dialog opens over another, the count reaches 2, and its
    // close brings it back to 1. The error and no-time dialogs then stay blocked until the other
    // one also closes and the count drops to 0.
    _openDialogCount = qBound(0, _openDialogCount - 1, 1);
}

void HomeDialogs::_showErrorDialog(const QString& message) {
    // Any open error dialog makes this one a duplicate, whatever its text.
    if (_errorDialogOpen) {
        qDebug().noquote() << QStringLiteral("⚠️ home: skipping duplicate error dialog: ") +
                                  quoted(message);
        return;
    }
    if (_openDialogCount >= 1) {
        qDebug().noquote() << QStringLiteral("⚠️ home: skipping error dialog (cap reached): ") +
                                  quoted(message);
        return;
    }
    // Checked after the counts, so a missing anchor drops the dialog without a log line.
    if (!m_anchor) return;
    qDebug().noquote() << QStringLiteral("⚠️ home: showing error dialog: ") + quoted(message);
    _errorDialogOpen = true;
    ++_openDialogCount;
    Alert* alert = newAlert(QStringLiteral("Error"), message);
    alert->setObjectName(QStringLiteral("errorDialog"));
    FilledButton* ok = alert->addAction(QStringLiteral("OK"), Alert::accepted, FilledButton::Style::primary);
    alert->setDefaultAction(ok);
    alert->setInitialFocus(ok);
    // Any way of closing, OK or dismissal, clears the flag; the error dialog reports no answer.
    connect(alert, &Alert::finished, this, [this] { closed(&_errorDialogOpen); });
    m_error = alert;
    alert->open();
}

void HomeDialogs::_showNoTimeDialog() {
    // Same gates as the error dialog, but here a refused dialog is dropped without logging.
    if (_noTimeDialogOpen || _openDialogCount >= 1 || !m_anchor) return;
    _noTimeDialogOpen = true;
    ++_openDialogCount;
    Alert* alert = newAlert(noTimeTitle, noTimeText);
    alert->setObjectName(QStringLiteral("noTimeDialog"));
    alert->addAction(QStringLiteral("Cancel"), Alert::rejected);
    FilledButton* upgrade =
        alert->addAction(QStringLiteral("Upgrade"), Alert::accepted, FilledButton::Style::primary);
    alert->setDefaultAction(upgrade);
    alert->setInitialFocus(upgrade);
    connect(alert, &Alert::finished, this, [this](int result) {
        closed(&_noTimeDialogOpen);
        // Only "Upgrade" asks for an upgrade; "Cancel" or dismissal just frees the slot.
        if (result == Alert::accepted) emit upgradeRequested();
    });
    m_noTime = alert;
    alert->open();
}

void HomeDialogs::_showPermissionDialog() {
    // Shown whatever else is open: without the permission nothing can be typed.
    if (_permissionDialogOpen || !m_anchor) return;
    _permissionDialogOpen = true;
    ++_openDialogCount;
    Alert* alert = newAlert(permissionTitle, permissionText);
    alert->setObjectName(QStringLiteral("permissionDialog"));
    // The user has to pick one of the two buttons.
    alert->setDismissible(false);
    // A result code for the settings button, matched in the triggered handler below.
    constexpr int openSettings = 2;
    // As the signal's note says, this button leaves the dialog open, so it reports through
    // triggered rather than finished.
    alert->addAction(QStringLiteral("Open Settings"), openSettings, FilledButton::Style::secondary, false);
    FilledButton* enabled =
        alert->addAction(QStringLiteral("I've Enabled It"), Alert::accepted, FilledButton::Style::primary);
    alert->setDefaultAction(enabled);
    alert->setInitialFocus(enabled);
    connect(alert, &Alert::triggered, this, [this](int result) {
        if (result == openSettings) emit accessibilitySettingsRequested();
    });
    connect(alert, &Alert::finished, this, [this](int result) {
        closed(&_permissionDialogOpen);
        if (result == Alert::accepted) emit permissionConfirmed();
    });
    m_permission = alert;
    alert->open();
}
