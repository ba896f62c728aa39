#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class Alert;
class QWidget;

// The home screen's three dialogs: an error, the no-time refusal and the
// accessibility permission request. At most one is on screen: they share one
// count of open dialogs, and what cannot be shown is dropped with a log line.
class HomeDialogs : public QObject {
    Q_OBJECT
public:
    static inline const QString noTimeTitle = QStringLiteral("No Time Remaining");
    static inline const QString noTimeText =
        QStringLiteral("You've used all your transcription time this month. Upgrade your plan to continue.");
    static inline const QString permissionTitle = QStringLiteral("Accessibility Permission");
    static inline const QString permissionText = QStringLiteral(
        "Quillon needs Accessibility access to type text into other apps.\n\nPlease enable it in System "
        "Settings → Privacy & Security → Accessibility.");

    // Dialogs show over the window of `anchor`.
    explicit HomeDialogs(QWidget* anchor, QObject* parent = nullptr);
    // Closes what is still open: its owner is gone.
    ~HomeDialogs() override;

    void _showErrorDialog(const QString& message);
    void _showNoTimeDialog();
    void _showPermissionDialog();

    bool errorDialogOpen() const { return _errorDialogOpen; }
    bool noTimeDialogOpen() const { return _noTimeDialogOpen; }
    bool permissionDialogOpen() const { return _permissionDialogOpen; }
    int openDialogCount() const { return _openDialogCount; }

signals:
    // "Upgrade" in the no-time dialog.
    void upgradeRequested();
    // "Open Settings" in the permission dialog (which stays open).
    void accessibilitySettingsRequested();
    // "I've Enabled It": the permission dialog has closed; the owner checks again.
    void permissionConfirmed();

private:
    Alert* newAlert(const QString& title, const QString& text);
    void closed(bool* flag);

    QPointer<QWidget> m_anchor;
    QPointer<Alert> m_error;
    QPointer<Alert> m_noTime;
    QPointer<Alert> m_permission;
    bool _errorDialogOpen = false;
    bool _noTimeDialogOpen = false;
    bool _permissionDialogOpen = false;
    int _openDialogCount = 0;
};
