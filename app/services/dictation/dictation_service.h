#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/services/accounts/desktop_preferences_sync_service.h"
#include "app/services/dictation/delivery_clock.h"
#include "app/services/dictation/dictation_preferences.h"
#include "app/services/dictation/text_delivery.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/modes/post_process_modes_service.h"
#include "app/services/network/connectivity_service.h"

class AuthService;
class MediaPause;
class BillingService;
class DictationHistory;
class DnsResolver;
class HostEventSlots;
class ModeHotkeyBindings;
class PostProcessRunner;
class PreferenceSync;
class QTimer;
class SecureStore;
class SessionGate;
class Take;
class TakeStore;
struct TakeRecoveryPlan;
class TextDelivery;
class TranscriptionService;
struct BillingData;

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
    // Where takes wait for their text; empty: $XDG_RUNTIME_DIR/quillon/takes.
    QString takesFolder;
    // A failed take goes on recording and is transcribed again; off, a failure ends
    // the dictation with the words that arrived (takes are still kept until delivered).
    bool recoverTakes = true;
    // A failed take is tried again as soon as the service answers (asked this
    // often, for this long), with these waits after attempts that failed.
    int recoveryPollMs = 2000;
    int recoveryOutageLimitMs = 600000;
    QList<int> recoveryBackoffMs{1000, 5000, 15000, 30000};
    // Current time (any zone); preference time stamps are kept in UTC.
    std::function<QDateTime()> now;
    // Where delivered dictations are listed; null: the user's own.
    DictationHistory* history = nullptr;
};

// Runs one dictation session at a time, from the hotkey to the text in the
// focused application. The facade the screens use: the preferences, the mode
// hotkeys, their sync and the delivery of the text are its collaborators.
//
// Sessions are idle, starting or recording (_isStarting / _isRecording). A
// start awaits several steps; a stop that arrives meanwhile is either queued
// (_pendingStop, before the session is marked recording) or runs at once, and
// the start re-checks _isRecording after every wait. Each session has its own
// streaming client, opened at the press: a stop finalises and delivers on its
// own while the next session already records, and the texts reach the host in
// the order the sessions started.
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
    // News that is no failure (a recovered dictation waiting on the clipboard or in the history).
    std::function<void(QString message)> onNotice;
    std::function<void()> onActiveModeChanged;

    QCoro::Task<> initialize();
    QCoro::Task<> start();
    // A start bound to a mode chosen by its hotkey (that session only).
    QCoro::Task<> startWithMode(std::optional<QString> modeId);
    QCoro::Task<> stop();
    // Stops when recording, queues a stop when starting, starts otherwise; does not wait.
    void toggle(std::optional<QString> modeId = std::nullopt);
    QCoro::Task<> onAppFocused();
    QCoro::Task<> dispose();

    bool isInitialized() const { return _isInitialized; }
    bool isRecording() const { return _isRecording; }
    bool isStarting() const { return _isStarting; }
    // Hotkey presses that begin or carry on a dictation, and of them those held
    // again while the last press's start was still under way (they carry that
    // take on instead of starting one).
    struct PressCounts {
        int pressed = 0;
        int joinedAStartingTake = 0;
    };
    PressCounts pressCounts() const { return _pressCounts; }
    // A stop is still finishing (delivering text, restoring the overlay).
    bool isStopping() const;
    // A start still running, also one a stop has overtaken (its connection is
    // still being made or closed). Nothing may be torn down under it.
    bool hasStartRunning() const { return _startsRunning > 0; }
    TranscriptionService* transcription() const { return _transcription.get(); }

    // Preferences (read accessors).
    QStringList hotkeyModifiers() const { return _preferences->hotkeyModifiers(); }
    std::optional<QString> hotkeyKey() const { return _preferences->hotkeyKey(); }
    bool holdMode() const { return _preferences->holdMode(); }
    bool enterMode() const { return _preferences->enterMode(); }
    bool hideFillers() const { return _preferences->hideFillers(); }
    bool spokenPunctuation() const { return _preferences->spokenPunctuation(); }
    bool restoreClipboard() const { return _preferences->restoreClipboard(); }
    bool pauseMedia() const { return _preferences->pauseMedia(); }
    double overlayFontSize() const { return _preferences->overlayFontSize(); }
    bool menuBarMode() const { return _preferences->menuBarMode(); }
    bool launchAtStartup() const { return _preferences->launchAtStartup(); }
    QStringList languageHints() const { return _preferences->languageHints(); }
    QStringList contextTerms() const { return _preferences->contextTerms(); }
    QList<MicrophoneChoice> microphones() const { return _preferences->microphones(); }
    std::optional<QDateTime> desktopPreferencesUpdatedAt() const { return _preferences->updatedAt(); }

    // The main hotkey as shown: symbols ("⌃⌥") and combination form ("Ctrl+Option").
    QString hotkeyDisplayString() const;
    QString defaultHotkeyDisplay() const;
    static QString _formatKeyDisplay(const QString& key);

    // Preference setters: value and store, then the host or backend side effects.
    QCoro::Task<> setHotkey(std::optional<QString> key, QStringList modifiers);
    QCoro::Task<> setHoldMode(bool value);
    QCoro::Task<> setEnterMode(bool value);
    QCoro::Task<> setHideFillers(bool value);
    QCoro::Task<> setSpokenPunctuation(bool value);
    QCoro::Task<> setRestoreClipboard(bool value);
    QCoro::Task<> setPauseMedia(bool value);
    QCoro::Task<> setOverlayFontSize(double size);
    QCoro::Task<> setLaunchAtStartup(bool value);
    QCoro::Task<> setMenuBarMode(bool value);
    QCoro::Task<> setLanguageHints(QStringList hints);
    QCoro::Task<> setContextTerms(QStringList terms);
    // Used from the next press.
    QCoro::Task<> setMicrophones(QList<MicrophoneChoice> choices);
    // Per-application profiles, in matching order.
    QList<AppProfile> profiles() const { return _preferences->profiles(); }
    QCoro::Task<> setProfiles(QList<AppProfile> profiles);
    // The profile of the dictation under way (chosen at its press), if any matched.
    std::optional<AppProfile> sessionProfile() const { return _sessionProfile; }

    // The dictations delivered so far (text only), and the last one pasted again.
    DictationHistory& history() const;
    std::optional<QString> lastDelivered() const { return _lastDelivered; }
    // Pastes the last delivered dictation into the focused window once more.
    QCoro::Task<> pasteLast();
    // The hotkey that runs pasteLast; empty when there is none.
    QString pasteLastHotkey() const;
    QCoro::Task<> setPasteLastHotkey(QString combination);

    // Post-processing modes bound to dictations.
    std::optional<PostProcessMode> activeMode() const;
    // The modes the catalogue knows now.
    QList<PostProcessMode> availableModes() const { return modes().modes(); }
    std::optional<QString> activeModeId() const { return _preferences->activeModeId(); }
    QCoro::Task<> setActiveMode(std::optional<QString> modeId);
    std::optional<QString> hotkeyOverrideFor(const QString& modeId) const;
    QString effectiveHotkeyFor(const PostProcessMode& mode) const;
    QCoro::Task<> setModeHotkeyOverride(QString modeId, std::optional<QString> combination);
    std::optional<QString> hotkeyConflictModeName(const QString& combination,
                                                  const std::optional<QString>& excludeModeId) const;

private:
    // Expires with the controller, so a background refresh that outlives it stops.
    std::shared_ptr<int> _lifetime = std::make_shared<int>(0);

    // Host events.
    void _onHotkeyPressed();
    void _onHotkeyPressedAfterChange();
    void _onHotkeyReleased();
    void _onMenuBarClicked();
    void _onSystemWake();
    void _onModeHotkeyPressed(const QString& modeId);
    void _onModeHotkeyReleased(const QString& modeId);
    // A press starts (hold mode) or toggles; a release stops or queues the stop (hold mode).
    void _beginFromPress(std::optional<QString> modeId = std::nullopt);
    void _endFromRelease();
    void _announceModeBoundDictationIfNeeded();
    // The profile of the focused application, taken at a press that starts a dictation.
    void _takeProfileAtPress();
    // The mode a dictation gets without a mode hotkey: the profile's, else the active one.
    std::optional<QString> _defaultModeId(const std::optional<AppProfile>& profile) const;
    DeliveryStyle _deliveryStyle() const;
    // The paste chord for a window of that application: its profile's, else Ctrl+V;
    // empty (the host's own rule) when nothing is known of the window.
    QString _chordFor(const TextInjector::FocusedApplication& application) const;
    void _announceModeBoundDictation(const PostProcessMode& mode);

    // The start, step by step; each check that refuses ends it quietly or with a notice.
    QCoro::Task<> _startInternal();
    QCoro::Task<bool> _checkReachable();
    QCoro::Task<bool> _checkAllowance(const std::optional<BillingData>& billingData);
    QCoro::Task<> _askPermission();
    bool _claimSession();
    QCoro::Task<> _prepareOverlay(quint64 serial, QString subId);
    QCoro::Task<> _showRecordingState(quint64 serial, std::optional<BillingData> billingData);
    QCoro::Task<> _openStream(quint64 serial, QString subId,
                              std::shared_ptr<TranscriptionService> transcription);
    void _subscribeTranscript(quint64 serial, TranscriptionService& transcription);
    // The start ended without a recording session: its capture, delivery turn and mode go.
    QCoro::Task<> _discardUnclaimedStart(quint64 serial, bool claimed,
                                         std::shared_ptr<TranscriptionService> transcription,
                                         bool modeAnnounced);
    // This start's session is still the live one.
    bool _stillRecording(quint64 serial) const { return _isRecording && _startSerial == serial; }
    // Stopped by the user, or overtaken by a newer session: a failure then is no error.
    bool _cancelled(quint64 serial) const { return _startSerial != serial || _stoppedSerial == serial; }

    // The end of a session: by the user, by silence, or after a failure.
    void _endSessionState();
    QCoro::Task<QString> _finishStream(std::shared_ptr<TranscriptionService> transcription);
    QCoro::Task<> _finishToggleSession(QString text, std::optional<QString> modeId, quint64 serial,
                                       DeliveryClock clock);
    // Says what went wrong with a session's text: on the overlay (unless a
    // newer session has it) and to the screens.
    void _tellUser(quint64 serial, const QString& message);
    // The overlay's red state only.
    void _showErrorState(quint64 serial, const QString& message);
    static QString _problemMessage(StreamProblem problem, bool delivered, bool pasted);
    static QString _problemBeforePasteMessage(StreamProblem problem);
    static QString _recoveryMessage(StreamProblem problem, bool delivered, bool pasted);
    void _onStreamFailed(quint64 serial, StreamProblem problem);
    QCoro::Task<> _teardownAfterFailure();

    // Takes: kept from the press until delivered, transcribed again after a failure or a crash.
    void _keepTake(quint64 serial, TranscriptionService& transcription);
    std::shared_ptr<Take> _releaseTake(quint64 serial);
    void _discardTake(quint64 serial);
    TakeRecoveryPlan _recoveryPlan(QString subId, qint64 reportedSeconds);
    QCoro::Task<bool> _serviceAnswers();
    // `style` is the session's: the rest of its text goes in as its first part did.
    QCoro::Task<> _recoverTake(quint64 serial, std::shared_ptr<Take> take, std::optional<QString> delivered,
                               QString target, DeliveryStyle style = {});
    QCoro::Task<> _deliverRecovered(quint64 serial, QString text, std::optional<QString> delivered,
                                    QString target, double seconds, QString mode, DeliveryStyle style);
    QCoro::Task<> _recoverLeftovers();
    QCoro::Task<> _recoverFromFailure();
    // A recovered dictation whose text waits for the user (clipboard and history), with one notice.
    void _tellNotice(const QString& message);

    // What each session is, for its history entry once its text is delivered.
    struct SessionSummary {
        QString mode;
        double seconds = 0;
    };
    void _noteSession(quint64 serial, const std::optional<QString>& modeId,
                      const std::shared_ptr<Take>& take);
    void _recordDelivered(quint64 serial, const QString& text);
    void _recordRecovered(const QString& text, double seconds, const QString& mode = {});

    // Media players paused from the press to the end of the dictation.
    void _pauseMedia(quint64 serial);
    void _resumeMedia(quint64 serial);

    // While recording.
    void _onAmplitudeUpdate(double level);
    void _resetSilenceTimer();
    void _cancelSilenceTimer();
    void _onSilenceTimeout();
    void _onTranscript(quint64 serial, const QString& finalText, const QString& wholeText);
    void _cancelTranscriptSubscription();
    void _configureTranscription();

    QCoro::Task<> _refreshUserDataOnActivity();
    std::optional<QString> _currentSubId() const;
    std::optional<QString> _boundModeId() const;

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

    std::unique_ptr<DictationPreferences> _preferences;
    std::unique_ptr<ModeHotkeyBindings> _modeHotkeys;
    std::unique_ptr<PreferenceSync> _preferenceSync;
    std::unique_ptr<TextDelivery> _delivery;

    bool _isInitialized = false;
    bool _isRecording = false;
    bool _isStarting = false;
    bool _pendingStop = false;
    int _startsRunning = 0;
    PressCounts _pressCounts;
    // Shared so that a step awaiting the old client keeps it alive when recovery replaces it.
    std::shared_ptr<TranscriptionService> _transcription;
    QMetaObject::Connection _transcriptSubscription;
    QString _previewText;
    // The mode whose hotkey started this session; else the active mode applies.
    std::optional<QString> _sessionModeId;
    // The profile matched at the press that starts the next session, and the live session's.
    std::optional<AppProfile> _pressProfile;
    std::optional<AppProfile> _sessionProfile;
    // The window focused at the release that ended the current session.
    QString _releaseTarget;
    // The latest session that became a recording.
    // Starts that reached the recording state, until their start coroutine ends.
    QSet<quint64> _claimedSerials;
    QTimer* _silenceTimer = nullptr;
    QMetaObject::Connection _modesSubscription;
    // Counts starts, so that a start overtaken by a stop and a newer start
    // leaves the newer one's state alone.
    quint64 _startSerial = 0;
    // The session the last stop() ended: a start failing after it was
    // stopped is a cancelled start, not an error.
    quint64 _stoppedSerial = 0;
    // The last session whose stream broke while it was recording.
    quint64 _failedSerial = 0;
    std::unique_ptr<TakeStore> _takes;
    std::map<quint64, SessionSummary> _sessionSummaries;
    std::optional<QString> _lastDelivered;
    std::map<quint64, std::shared_ptr<Take>> _sessionTakes;
    std::map<quint64, std::unique_ptr<MediaPause>> _mediaPauses;
    // Stops still finishing (nothing waits for them; the controller's owner may).
    std::unique_ptr<SessionGate> _stopGate;
    // Emptied first on destruction, before any member the host's events reach.
    std::unique_ptr<HostEventSlots> _hostSlots;
};
