#pragma once

#include <QColor>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/main/app_services.h"
#include "app/screens/home/hotkey_legend.h"
#include "app/services/accounts/billing_service.h"

class AccountFooter;
class HomeDialogs;
class HotkeyLine;
class PostProcessModesService;
class QVBoxLayout;
class ShortcutLine;
class StatusLine;
class UpdateButton;
class UsageCard;
class UsageHistoryService;
enum class SettingsSection;

// What the home screen works with besides the app services; null members
// take the app's process-wide ones.
struct HomeScreenSetup {
    BillingService* billing = nullptr;
    PostProcessModesService* modes = nullptr;
    UsageHistoryService* usageHistory = nullptr;
    // A failed billing load is tried once more after this pause.
    int billingRetryMs = 2000;
    // The permission dialog comes back this long after "I've Enabled It" when still not granted.
    int permissionRetryMs = 500;
};

// The main screen while signed in: whether a dictation runs, the hotkey and
// how to use it, plan and time left, shortcuts, the mode on the main hotkey
// and the other hotkeys, the user and "Sign Out". The session controller's
// errors, no-time refusals and the permission request surface here as dialogs.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    HomeScreen(AppServices services, std::function<void()> onLogout, std::function<void()> onRunSetupAgain,
               HomeScreenSetup setup = {}, QWidget* parent = nullptr);
    ~HomeScreen() override;

    // State, for the parts and for tests.
    bool isRecording() const { return _isRecording; }
    const std::optional<BillingData>& billingData() const { return _billingData; }
    bool isLoadingBilling() const { return _loadingBilling; }
    bool updateAvailable() const { return _updateAvailable; }
    HomeDialogs& dialogs() const { return *m_dialogs; }
    StatusLine* statusLine() const { return m_status; }
    HotkeyLine* hotkeyLine() const { return m_hotkeyLine; }
    ShortcutLine* shortcutLine() const { return m_shortcuts; }
    HotkeyLegend* legend() const { return m_legend; }
    UpdateButton* updateButton() const { return m_updateButton; }
    AccountFooter* footer() const { return m_footer; }
    // The usage card while billing data is shown, else null.
    UsageCard* usageCard() const { return m_usageCard; }
    QList<HotkeyLegendEntry> legendEntries() const;

    // An extra line under the status, e.g. what the desktop session does not
    // allow; empty hides it.
    void setSessionNotice(const QString& notice);

    // The app came to the front (or went away: then nothing happens).
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    QCoro::Task<> _loadBillingData();
    QCoro::Task<> _checkPermissions();
    QCoro::Task<> _showSessionLimitations();
    void _openSettings(std::optional<SettingsSection> section = std::nullopt);
    void _openUsageHistory();
    QCoro::Task<> _openVocabularyEditor();
    QCoro::Task<> _openDefaultModePicker();
    QCoro::Task<> _logout();

    // The English name of a language code, or the code itself.
    static QString _languageName(const QString& code);
    // A mode's colour text as a colour; unreadable text gives indigo.
    static QColor _parseColorHexLocal(const QString& hex);

private:
    void _setupCallbacks();
    void _installModeCallback();
    void redraw();
    void redrawUsage();
    void _openBillingPortal();
    QCoro::Task<> _recheckPermissions();
    QCoro::Task<> _reloadBillingAfterDictation();

    AppServices m_services;
    std::function<void()> m_onLogout;
    std::function<void()> m_onRunSetupAgain;
    HomeScreenSetup m_setup;
    BillingService& m_billing;
    PostProcessModesService& m_modes;

    bool _isRecording = false;
    std::optional<BillingData> _billingData;
    bool _loadingBilling = true;
    bool _updateAvailable = false;

    HomeDialogs* m_dialogs;
    UpdateButton* m_updateButton;
    StatusLine* m_status;
    HotkeyLine* m_hotkeyLine;
    QVBoxLayout* m_usageArea;
    UsageCard* m_usageCard = nullptr;
    // The texts and share the card shows, so an unchanged card is kept.
    QStringList m_usageShown;
    QWidget* m_usageSpinner = nullptr;
    ShortcutLine* m_shortcuts;
    HotkeyLegend* m_legend;
    AccountFooter* m_footer;
};
