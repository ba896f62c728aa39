#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/delivery_clock.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/connectivity_service.h"

class AuthService;
class BillingService;
class DnsResolver;
class HostEventSlots;
class PostProcessRunner;
class QTimer;
class SecureStore;
class SessionGate;
class TranscriptionService;

// Everything the session controller talks to. Null members and empty
// functions take the app's process-wide defaults; the times are the product's.
struct DictationServiceSetup {
    SecureStore* storage = nullptr;
    // Builds the streaming client of the next session.
    std::function<std::unique_ptr<TranscriptionService>()> transcriptionFactory;
    AuthService* auth = nullptr;
    BillingService* billing = nullptr;
    ConnectivityService* connectivity = nullptr;
    DnsResolver* dnsResolver = nullptr;
    PostProcessModesService* modes = nullptr;
    DesktopPreferencesSyncService* preferencesSync = nullptr;
    // Rewrites the transcript of a mode-bound dictation.
    PostProcessRunner* postProcessRunner = nullptr;
    // A recording with no speech this long stops by itself.
    int silenceTimeoutMs = 30000;
    // Longest wait for the reachability check before a start.
    int connectionCheckLimitMs = 20000;
    // Pause after asking the host for the accessibility permission.
    int permissionGraceMs = 1000;
    // Longest wait of a start for the previous dictation's stop to finish
    // (the streaming client's finalisation is bounded by 3 s of its own).
    int previousStopWaitMs = 5000;
    // Current time (any zone); preference time stamps are kept in UTC.
    std::function<QDateTime()> now;
};

// Runs one dictation session at a time, from the hotkey to the text in the
// focused application, and keeps the user's dictation preferences.
//
// Sessions are idle, starting or recording (_isStarting / _isRecording). A
// start awaits several steps; a stop that arrives meanwhile is either queued
// (_pendingStop, before the session is marked recording) or runs at once, and
// the start re-checks _isRecording after every wait.
class DictationService {
public:
    static DictationService& instance();

    explicit DictationService(DictationServiceSetup setup = {});
    ~DictationService();
    DictationService(const DictationService&) = delete;
    DictationService& operator=(const DictationService&) = delete;

    // Notifications for the screens; each is called synchronously and only if set.
    std::function<void()> onRecordingStarted;
    std::function<void()> onRecordingStopped;
    std::function<void()> onNoTimeRemaining;
    std::function<void(QString message)> onError;
    std::function<void()> onActiveModeChanged;

    QCoro::Task<> initialize();
    QCoro::Task<> start();
    QCoro::Task<> stop();
    // Stops when recording, queues a stop when starting, starts otherwise; does not wait.
    void toggle();
    QCoro::Task<> onAppFocused();
    QCoro::Task<> dispose();

    bool isInitialized() const { return _isInitialized; }
    bool isRecording() const { return _isRecording; }
    bool isStarting() const { return _isStarting; }
    TranscriptionService* transcription() const { return _transcription.get(); }

    // Preferences (read accessors).
    QStringList hotkeyModifiers() const { return _hotkeyModifiers; }
    std::optional<QString> hotkeyKey() const { return _hotkeyKey; }
    bool holdMode() const { return _holdMode; }
    bool enterMode() const { return _enterMode; }
    bool hideFillers() const { return _hideFillers; }
    bool restoreClipboard() const { return _restoreClipboard; }
    double overlayFontSize() const { return _overlayFontSize; }
    bool menuBarMode() const { return _menuBarMode; }
    bool launchAtStartup() const { return _launchAtStartup; }
    QStringList languageHints() const { return _languageHints; }
    QStringList contextTerms() const { return _contextTerms; }
    std::optional<QDateTime> desktopPreferencesUpdatedAt() const { return _desktopPreferencesUpdatedAt; }

    // The main hotkey as shown: symbols ("⌃⌥") and combination form ("Ctrl+Option").
    QString hotkeyDisplayString() const;
    QString defaultHotkeyDisplay() const;
    static QString _formatKeyDisplay(const QString& key);

    // Preference setters: field, store, then the host or backend side effects.
    QCoro::Task<> setHotkey(std::optional<QString> key, QStringList modifiers);
    QCoro::Task<> setHoldMode(bool value);
    QCoro::Task<> setEnterMode(bool value);
    QCoro::Task<> setHideFillers(bool value);
    QCoro::Task<> setRestoreClipboard(bool value);
    QCoro::Task<> setOverlayFontSize(double size);
    QCoro::Task<> setLaunchAtStartup(bool value);
    QCoro::Task<> setMenuBarMode(bool value);
    QCoro::Task<> setLanguageHints(QStringList hints);
    QCoro::Task<> setContextTerms(QStringList terms);

    // Post-processing modes bound to dictations.
    std::optional<PostProcessMode> activeMode() const;
    std::optional<QString> activeModeId() const { return _activeModeId; }
    QCoro::Task<> setActiveMode(std::optional<QString> modeId);
    std::optional<QString> hotkeyOverrideFor(const QString& modeId) const;
    QString effectiveHotkeyFor(const PostProcessMode& mode) const;
    QCoro::Task<> setModeHotkeyOverride(QString modeId, std::optional<QString> combination);
    std::optional<QString> hotkeyConflictModeName(const QString& combination,
                                                  const std::optional<QString>& excludeModeId) const;

private:
    // Host events.
    void _onHotkeyPressed();
    void _onHotkeyPressedAfterChange();
    void _onHotkeyReleased();
    void _onMenuBarClicked();
    void _onSystemWake();
    void _announceModeBoundDictationIfNeeded();

    // Sessions.
    QCoro::Task<> _initLaunchAtStartup();
    QCoro::Task<> _startInternal();
    QCoro::Task<> _cleanup();
    QCoro::Task<> _recoverFromFailure();
    void _onAmplitudeUpdate(double level);
    void _resetSilenceTimer();
    void _cancelSilenceTimer();
    void _onSilenceTimeout();
    void _onTranscript(const QString& text);
    void _injectNewText(const QString& text);
    void _cancelTranscriptSubscription();
    QCoro::Task<> _maybeInjectEnter();
    QCoro::Task<> _deliverHoldText(QString text, std::optional<QString> modeId, std::optional<QString> subId,
                                   quint64 session, DeliveryClock clock);
    QCoro::Task<ConnectionIssue> _checkConnectionHealth();
    QCoro::Task<> _refreshUserDataOnActivity();
    void _configureTranscription();
    std::optional<QString> _currentSubId() const;
    std::optional<QString> _boundModeId() const;

    // Preferences and storage.
    QCoro::Task<> _loadHotkeyPreference();
    QCoro::Task<> _writeSecureValue(QString key, QString value);
    QCoro::Task<> _deleteSecureValue(QString key);
    void _logSecureStorageWriteFailure(const QString& key, const QString& error);

    // Mode bindings.
    QCoro::Task<> _loadActiveMode();
    QCoro::Task<> _loadModeHotkeyOverrides();
    QCoro::Task<> _persistModeHotkeyOverrides();
    QCoro::Task<> _syncModeHotkeys();
    void _onModeHotkeyPressed(const QString& modeId);
    void _onModeHotkeyReleased(const QString& modeId);
    void _announceModeBoundDictation(const PostProcessMode& mode);
    QCoro::Task<> _runPostProcess(QString modeId, QString subId, QString transcript, quint64 session,
                                  DeliveryClock clock);
    // Hides the overlay and resets suppression and style, unless a newer
    // session has taken them over meanwhile.
    QCoro::Task<> _restoreOverlay(quint64 session);

    // Desktop preference sync.
    QCoro::Task<> _syncDesktopPreferences();
    QCoro::Task<> _pushDesktopPreferencesIfNeeded();
    QCoro::Task<> _markDesktopPreferencesUpdated();
    QCoro::Task<> _applyRemoteDesktopPreferences(SyncedDesktopPreferences record);

    SecureStore& storage() const;
    AuthService& auth() const;
    BillingService& billing() const;
    ConnectivityService& connectivity() const;
    DnsResolver& dnsResolver() const;
    PostProcessModesService& modes() const;
    PostProcessRunner& postProcessRunner() const;
    DesktopPreferencesSyncService& preferencesSync() const;
    std::shared_ptr<TranscriptionService> _newTranscription() const;
    QDateTime _nowUtc() const;

    DictationServiceSetup _setup;
    // Receiver for signal connections and parent of the timer.
    std::unique_ptr<QObject> _context;

    SecureStore* _storage;
    bool _isInitialized = false;
    bool _isRecording = false;
    // Shared so that a step awaiting the old client keeps it alive when recovery replaces it.
    std::shared_ptr<TranscriptionService> _transcription;
    QMetaObject::Connection _transcriptSubscription;
    bool _menuBarMode = false;
    bool _launchAtStartup = false;
    QString _lastInjectedText;
    QStringList _hotkeyModifiers;
    std::optional<QString> _hotkeyKey;
    QStringList _languageHints;
    QStringList _contextTerms;
    std::optional<QDateTime> _desktopPreferencesUpdatedAt;
    bool _isApplyingRemotePreferences = false;
    QString _previewText;
    bool _holdMode = false;
    bool _enterMode = false;
    bool _hideFillers = true;
    // Off by default: the dictated text stays on the clipboard.
    bool _restoreClipboard = false;
    double _overlayFontSize = 15;
    std::optional<QString> _activeModeId;
    std::optional<QString> _sessionModeId;
    std::optional<QString> _postProcessSubId;
    QHash<QString, QString> _modeHotkeyOverrides;
    QTimer* _silenceTimer = nullptr;
    bool _isStarting = false;
    bool _pendingStop = false;
    QMetaObject::Connection _modesSubscription;
    // Counts starts, so that a start overtaken by a stop and a newer start
    // leaves the newer one's state alone.
    quint64 _startSerial = 0;
    // The session the last stop() ended: a start failing after it was
    // stopped is a cancelled start, not an error.
    quint64 _stoppedSerial = 0;
    // The session whose overlay, suppression and style the host shows.
    quint64 _overlayOwner = 0;
    // Stops still finishing; a start waits for them.
    std::unique_ptr<SessionGate> _stopGate;
    // Emptied first on destruction, before any member the host's events reach.
    std::unique_ptr<HostEventSlots> _hostSlots;
};
