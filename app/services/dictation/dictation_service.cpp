/*
 * Runs the dictation controller's setup, host hotkey handling and preference side of the session:
 * each collaborator is either taken from DictationServiceSetup or falls back to its process-wide
 * instance, resolved again on every call. initialize() loads preferences, syncs them, loads the
 * mode catalogue and hotkeys, then wires the host event slots and applies the stored host
 * settings, in that order. Host presses and releases go through _beginFromPress and
 * _endFromRelease, which choose between starting, toggling and queuing a stop using _isStarting,
 * _isRecording, _pendingStop and the hold-mode preference. The preference setters store the value
 * first and then push it to the host or to the live transcription client.
 */
#include "app/services/dictation/dictation_service.h"

#include <QTimer>

#include "app/platform/media_pause.h"
#include "app/platform/secure_store.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/host_event_slots.h"
#include "app/services/dictation/mode_hotkey_bindings.h"
#include "app/services/dictation/preference_sync.h"
#include "app/services/dictation/session_gate.h"
#include "app/services/dictation/take_recovery.h"
#include "app/services/dictation/take_store.h"
#include "app/services/dictation/text_delivery.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/history/dictation_history.h"
#include "app/services/modes/post_process_runner.h"
#include "app/services/network/dns_resolver.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_notation.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

// Awaits a refresh that yields the mode list and drops the list, so the refresh can run detached
// as a plain Task<>; the catalogue reaches listeners through modesStream instead.
QCoro::Task<> discardModes(QCoro::Task<QList<PostProcessMode>> task) {
    auto modes = co_await std::move(task);
    Q_UNUSED(modes);
}

}  // namespace

// A function-local static built on first use with a default setup, so every collaborator of the
// shared instance is the process-wide default.
DictationService& DictationService::instance() {
    static DictationService service;
    return service;
}

// The initializer list follows declaration order: _takes reads _setup.takesFolder, so _setup must
// already be built, and an empty folder selects TakeStore::defaultFolder().
DictationService::DictationService(DictationServiceSetup setup)
    : _setup(std::move(setup)),
      _context(std::make_unique<QObject>()),
      _takes(std::make_unique<TakeStore>(_setup.takesFolder.isEmpty() ? TakeStore::defaultFolder()
                                                                      : _setup.takesFolder)),
      _stopGate(std::make_unique<SessionGate>()),
      _hostSlots(std::make_unique<HostEventSlots>()) {
    // The collaborators get getters rather than references, so they reach storage() at each use.
    // The lambdas capture this, which holds because the service owns every collaborator through
    // unique_ptr.
    auto store = [this]() -> SecureStore& { return storage(); };
    _preferences = std::make_unique<DictationPreferences>(store);
    _modeHotkeys =
        std::make_unique<ModeHotkeyBindings>(store, [this]() -> PostProcessModesService& { return modes(); });
    _preferenceSync = std::make_unique<PreferenceSync>(
        *_preferences, PreferenceSync::Sources{
                           [this]() -> DesktopPreferencesSyncService& { return preferencesSync(); },
                           [this] { return _currentSubId(); },
                           [this] { return _nowUtc(); },
                       });
    _delivery = std::make_unique<TextDelivery>(
        *_preferences, TextDelivery::Sources{
                           [this]() -> PostProcessRunner& { return postProcessRunner(); },
                           [this](quint64, const QString& message) {
                               // The session number is dropped and the message goes to onError
                               // only when a handler is set; with none, delivery errors are silent
                               // here.
                               if (onError) onError(message);
                           },
                           [this](quint64 session, const QString& text) { _recordDelivered(session, text); },
                       });
    // One timer for the service's life: every loud audio chunk restarts it, so
    // it is not rebuilt 50 times a second while the user speaks.
    _silenceTimer = new QTimer(_context.get());
    _silenceTimer->setSingleShot(true);
    // _context is both the timer's parent and the connection's receiver, so destroying _context
    // deletes the timer and cuts this connection together.
    QObject::connect(_silenceTimer, &QTimer::timeout, _context.get(), [this] { _onSilenceTimeout(); });
}

bool DictationService::isStopping() const {
    // True while any stop still holds the gate, even when the controller is otherwise idle or
    // already recording the next session.
    return !_stopGate->isIdle();
}

DictationService::~DictationService() {
    // The modes connection is cut by hand because modes() may be a process-wide service that
    // outlives this controller and would otherwise call into a destroyed object.
    _cancelTranscriptSubscription();
    QObject::disconnect(_modesSubscription);
}

SecureStore& DictationService::storage() const {
    // Every accessor here follows the same rule: the injected pointer when set, else the shared
    // instance, checked on every call rather than cached.
    return _setup.storage ? *_setup.storage : SecureStore::shared();
}
AuthService& DictationService::auth() const {
    return _setup.auth ? *_setup.auth : AuthService::instance();
}
BillingService& DictationService::billing() const {
    return _setup.billing ? *_setup.billing : BillingService::instance();
}
ConnectivityService& DictationService::connectivity() const {
    return _setup.connectivity ? *_setup.connectivity : ConnectivityService::instance();
}
DnsResolver& DictationService::dnsResolver() const {
    return _setup.dnsResolver ? *_setup.dnsResolver : DnsResolver::instance();
}
PostProcessModesService& DictationService::modes() const {
    return _setup.modes ? *_setup.modes : PostProcessModesService::instance();
}
DesktopPreferencesSyncService& DictationService::preferencesSync() const {
    return _setup.preferencesSync ? *_setup.preferencesSync : DesktopPreferencesSyncService::instance();
}
PostProcessRunner& DictationService::postProcessRunner() const {
    return _setup.postProcessRunner ? *_setup.postProcessRunner : PostProcessRunner::instance();
}

// The factory's unique_ptr is handed to a shared_ptr so that steps awaiting an old client can keep
// it alive; without a factory a default client is built.
std::shared_ptr<TranscriptionService> DictationService::_newTranscription() const {
    if (_setup.transcriptionFactory)
        return std::shared_ptr<TranscriptionService>(_setup.transcriptionFactory());
    return std::make_shared<TranscriptionService>();
}

QDateTime DictationService::_nowUtc() const {
    // The injected clock may return any zone; converting here keeps every stored preference time
    // stamp in UTC.
    return (_setup.now ? _setup.now() : QDateTime::currentDateTime()).toUTC();
}

std::optional<QString> DictationService::_currentSubId() const {
    const std::optional<UserProfile> user = auth().user();
    // No signed-in user and a user with an empty sub both give nullopt, so callers such as the
    // activity refresh skip their work rather than send an empty id.
    if (!user || user->sub.isEmpty()) return std::nullopt;
    return user->sub;
}

std::optional<QString> DictationService::_boundModeId() const {
    // Precedence: the mode hotkey's id for this session, else the press profile's mode, else the
    // active mode.
    return _sessionModeId ? _sessionModeId : _defaultModeId(_sessionProfile);
}

std::optional<QString> DictationService::_defaultModeId(const std::optional<AppProfile>& profile) const {
    // A profile's mode is three-way: unset falls through to the active mode, an empty string means
    // explicitly no mode, and any other string is that mode id. For example, a profile with mode
    // "" gives nullopt even when an active mode is stored.
    if (profile && profile->mode) {
        if (profile->mode->isEmpty()) return std::nullopt;
        return profile->mode;
    }
    return _preferences->activeModeId();
}

DeliveryStyle DictationService::_deliveryStyle() const {
    DeliveryStyle style;
    // Without a session profile the style keeps its defaults; with one, chord is filled only when
    // the profile names a paste chord.
    if (!_sessionProfile) return style;
    style.paste = _sessionProfile->paste;
    if (_sessionProfile->pasteChord) style.chord = app_profiles::chordName(*_sessionProfile->pasteChord);
    style.autoEnter = _sessionProfile->autoEnter;
    style.profileName = _sessionProfile->name;
    return style;
}

QString DictationService::_chordFor(const TextInjector::FocusedApplication& application) const {
    // An empty window class yields an empty chord, which leaves the paste shortcut to the host.
    if (application.windowClass.isEmpty()) return {};
    const std::optional<AppProfile> profile =
        app_profiles::match(_preferences->profiles(), application.windowClass, application.title);
    // A matched profile with a paste chord gives that chord; an unmatched window or a profile
    // without one gives Ctrl+V.
    return app_profiles::chordName(profile && profile->pasteChord ? *profile->pasteChord
                                                                  : PasteChord::controlV);
}

void DictationService::_takeProfileAtPress() {
    // A press that stops (or is ignored) leaves the live dictation's profile alone.
    if (_isRecording || _isStarting) return;
    // The application is the one focused when the host event fired, not whatever has focus by the
    // time this runs.
    const TextInjector::FocusedApplication application = TextInjector::eventApplication();
    _pressProfile = app_profiles::match(_preferences->profiles(), application.windowClass, application.title);
    if (_pressProfile)
        log(u"🪟 Profile \"%1\" for %2"_s.arg(_pressProfile->name, application.windowClass.join(u'/')));
}

// ---- lifecycle ----

QCoro::Task<> DictationService::initialize() {
    log(u"🎤 DictationService.initialize() called"_s);
    // The flag is set only after every step below has finished, at the end of initialize.
    if (_isInitialized) {
        log(u"⚠️ Already initialized, skipping"_s);
        co_return;
    }

    // The client exists before preferences load, so setters such as setHideFillers already find a
    // client to update.
    _transcription = _newTranscription();
    log(u"✅ TranscriptionService created"_s);

    co_await _preferences->load();
    // Sync runs on the preferences object it was built with, so it works on the values just loaded
    // from storage.
    co_await _preferenceSync->sync();

    // The cached catalogue is awaited so loadActiveMode and the first hotkey registration see
    // modes; the network refresh is left to finish in the background.
    co_await modes().hydrateFromCache();
    runDetached(discardModes(modes().refresh()), u"post-process modes refresh"_s);

    const bool modeRestored = co_await _preferences->loadActiveMode();
    // Screens are told only when a stored active mode was actually restored.
    if (modeRestored && onActiveModeChanged) onActiveModeChanged();
    co_await _modeHotkeys->load();
    // Listening before the first registration: a catalogue the refresh brings
    // from here on registers again (after the running registration); one that
    // came earlier is what that registration reads.
    if (!_modesSubscription) {
        // Guarded so a repeated initialize after dispose does not add a second listener and
        // register hotkeys twice per catalogue.
        _modesSubscription =
            QObject::connect(&modes(), &PostProcessModesService::modesStream, _context.get(),
                             [this](const QList<PostProcessMode>&) {
                                 // Each new catalogue re-registers the mode hotkeys without
                                 // waiting, so modes added by the refresh get their hotkeys too.
                                 runDetached(_modeHotkeys->registerWithHost(), u"mode hotkey registration"_s);
                             });
    }
    co_await _modeHotkeys->registerWithHost();
    co_await history().load();

    // Mode hotkey and wake slots are installed only after the catalogue, bindings and history have
    // loaded, so their handlers find modes to look up.
    _hostSlots->setModeHotkeyPressed([this](QString modeId) { _onModeHotkeyPressed(modeId); });
    _hostSlots->setModeHotkeyReleased([this](QString modeId) { _onModeHotkeyReleased(modeId); });
    _hostSlots->setSystemWake([this] { _onSystemWake(); });
    _hostSlots->setPasteLastRequested([this] { runDetached(pasteLast(), u"paste last"_s); });

    log(u"🎹 Setting up hotkey callback..."_s);
    // The main hotkey is bound before the monitor starts; the press, release and menu-bar slots
    // are filled right after the monitor is enabled.
    co_await TextInjector::setHotkey(_preferences->hotkeyModifiers(), _preferences->hotkeyKey());
    co_await TextInjector::enableHotkeyMonitor();

    _hostSlots->setMenuBarClicked([this] { _onMenuBarClicked(); });
    _hostSlots->setHotkeyPressed([this] { _onHotkeyPressed(); });
    _hostSlots->setHotkeyReleased([this] { _onHotkeyReleased(); });

    co_await TextInjector::setHotkeyMode(_preferences->holdMode());
    co_await TextInjector::setClipboardRestore(_preferences->restoreClipboard());
    co_await TextInjector::setOverlayFontSize(_preferences->overlayFontSize());
    // Menu-bar mode and launch at startup are only switched on here; a stored false leaves the
    // host's current state as it is.
    if (_preferences->menuBarMode()) co_await TextInjector::enableMenuBarMode();
    if (_preferences->launchAtStartup()) co_await TextInjector::enableLaunchAtStartup();

    _isInitialized = true;
    log(u"✅ DictationService initialized"_s);
    // Leftover takes are recovered in the background and only when recovery is enabled, after the
    // service counts as initialized.
    if (_setup.recoverTakes) runDetached(_recoverLeftovers(), u"left-over takes"_s);
}

QCoro::Task<> DictationService::onAppFocused() {
    co_await _refreshUserDataOnActivity();
}

QCoro::Task<> DictationService::dispose() {
    // The session is stopped first, so a recording ends and delivers while the hotkey monitor is
    // still running.
    co_await stop();
    co_await TextInjector::disableHotkeyMonitor();
    TextInjector::setHotkeyCallback(nullptr);
    // Copying the shared_ptr keeps the client alive for the whole dispose even if _transcription
    // is replaced meanwhile.
    if (auto transcription = _transcription) co_await transcription->dispose();
    _isInitialized = false;
}

QCoro::Task<> DictationService::_refreshUserDataOnActivity() {
    const std::optional<QString> subId = _currentSubId();
    if (!subId) co_return;

    // A weak reference to _lifetime: once the controller is destroyed during the billing wait, the
    // check below returns without touching members.
    const std::weak_ptr<int> alive = _lifetime;
    std::optional<QString> failure;
    try {
        // The billing data itself is discarded; a fetch failure is only logged and does not stop
        // the preference sync that follows.
        const std::optional<BillingData> data = co_await billing().fetchBillingData(*subId);
        Q_UNUSED(data);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (alive.expired()) co_return;
    if (failure) log(u"⚠️ activity-refresh: billing fetch failed: %1"_s.arg(*failure));

    // failureOf gives the error text instead of throwing, so a sync failure is logged like the
    // billing one.
    failure = co_await failureOf(_preferenceSync->sync());
    if (failure) log(u"⚠️ activity-refresh: prefs sync failed: %1"_s.arg(*failure));
}

// ---- host events ----

void DictationService::_onHotkeyPressed() {
    log(u"🎹🎹🎹 HOTKEY PRESSED! 🎹🎹🎹"_s);
    // The profile is taken before the announcement, because the announcement picks its mode from
    // _pressProfile.
    _takeProfileAtPress();
    _announceModeBoundDictationIfNeeded();
    _beginFromPress();
}

// After the user changed the main hotkey the announcement happens during the start.
void DictationService::_onHotkeyPressedAfterChange() {
    // Same as a normal press but without _announceModeBoundDictationIfNeeded.
    _takeProfileAtPress();
    _beginFromPress();
}

void DictationService::_onHotkeyReleased() {
    log(u"🎹🎹🎹 HOTKEY RELEASED! 🎹🎹🎹"_s);
    // The release window is captured before the stop runs, so the text goes to the window focused
    // at release even if focus moves during delivery.
    _releaseTarget = TextInjector::eventTarget();
    if (_preferences->holdMode() && !_isRecording && _isStarting)
        log(u"⏹️ Release during startup — queuing stop"_s);
    _endFromRelease();
}

void DictationService::_onModeHotkeyPressed(const QString& modeId) {
    // The paste-last binding shares the mode hotkey path: its press pastes and its release is
    // ignored (see the released handler).
    if (modeId == ModeHotkeyBindings::pasteLastId) {
        runDetached(pasteLast(), u"paste last"_s);
        return;
    }
    log(u"🪄 mode hotkey pressed: %1"_s.arg(modeId));
    _takeProfileAtPress();
    const std::optional<PostProcessMode> mode = modes().findById(modeId);
    // An unknown id is ignored after the press profile was already taken, so that profile stays
    // for the next real start.
    if (!mode) {
        log(u"⚠️ mode hotkey: unknown modeId %1 — ignoring"_s.arg(modeId));
        return;
    }
    // Announced only for a press that starts a session: one already running keeps its look.
    if (!_isRecording && !_isStarting) _announceModeBoundDictation(*mode);
    _beginFromPress(modeId);
}

void DictationService::_onModeHotkeyReleased(const QString& modeId) {
    if (modeId == ModeHotkeyBindings::pasteLastId) return;
    log(u"🪄 mode hotkey released: %1"_s.arg(modeId));
    _releaseTarget = TextInjector::eventTarget();
    _endFromRelease();
}

void DictationService::_beginFromPress(std::optional<QString> modeId) {
    // Counts every press that reaches here, including toggle presses that stop a session.
    ++_pressCounts.pressed;
    if (_preferences->holdMode()) {
        // Hold mode only: a stop queued by an earlier release while the start is still running is
        // withdrawn instead of starting again.
        if (_isStarting && _pendingStop) {
            // Held again before the last press's start finished (a slow key or
            // connection): the take goes on until this press is released. The
            // queued stop would have ended it mid-sentence, and what is said
            // now would have reached no dictation at all.
            _pendingStop = false;
            ++_pressCounts.joinedAStartingTake;
            log(u"▶️ Pressed again while starting — the take goes on until this release"_s);
            return;
        }
        // Not awaited: the press handler returns at once while the start runs its steps.
        runDetached(startWithMode(modeId), u"start"_s);
    } else {
        // Toggle mode has no release: the press that stops names the window the text is for.
        if (_isRecording) _releaseTarget = TextInjector::eventTarget();
        toggle(modeId);
    }
}

void DictationService::_endFromRelease() {
    // Toggle mode ignores releases; its presses do both starting and stopping.
    if (!_preferences->holdMode()) return;
    if (_isRecording) {
        runDetached(stop(), u"stop"_s);
    } else if (_isStarting) {
        // The start sees _pendingStop once it reaches recording and stops then; a release when
        // idle does nothing.
        _pendingStop = true;
    }
}

void DictationService::_onMenuBarClicked() {
    log(u"🖱️ Menu bar clicked - toggling"_s);
    toggle();
}

void DictationService::_onSystemWake() {
    log(u"☀️ System wake — recycling network state"_s);
    // Both network caches are reset because connections and lookups from before a sleep may no
    // longer be valid.
    connectivity().reset();
    dnsResolver().reset();
    // The host looks for updates after a wake itself, when the user allows it.
}

void DictationService::_announceModeBoundDictationIfNeeded() {
    if (_isRecording || _isStarting) return;
    const std::optional<QString> modeId = _defaultModeId(_pressProfile);
    // Announced only for hold mode, only when idle, and only when the bound mode id is found in
    // the catalogue.
    if (!modeId || !_preferences->holdMode()) return;
    const std::optional<PostProcessMode> mode = modes().findById(*modeId);
    if (mode) _announceModeBoundDictation(*mode);
}

void DictationService::_announceModeBoundDictation(const PostProcessMode& mode) {
    // Both host calls run detached: auto-injection is suppressed so the post-processed text can be
    // delivered instead, and the overlay takes the mode's colour and label.
    runDetached(TextInjector::setSuppressAutoInject(true), u"setSuppressAutoInject"_s);
    runDetached(TextInjector::setOverlayStyle(mode.colorHex, mode.displayLabel), u"setOverlayStyle"_s);
}

// ---- preferences: stored by the collaborator, applied to the host here ----

QString DictationService::hotkeyDisplayString() const {
    return hotkey::hotkeyDisplayString(_preferences->hotkeyModifiers(), _preferences->hotkeyKey());
}

QString DictationService::defaultHotkeyDisplay() const {
    return hotkey::defaultHotkeyDisplay(_preferences->hotkeyModifiers(), _preferences->hotkeyKey());
}

QString DictationService::_formatKeyDisplay(const QString& key) {
    return hotkey::formatKeyDisplay(key);
}

QCoro::Task<> DictationService::setHotkey(std::optional<QString> key, QStringList modifiers) {
    // The new hotkey is stored first; the monitor is switched off while the host rebinds and back
    // on afterwards.
    co_await _preferences->setHotkey(key, modifiers);
    co_await TextInjector::disableHotkeyMonitor();
    co_await TextInjector::setHotkey(modifiers, key);
    // After a change, the pressed slot is the variant without the press-time announcement, and it
    // stays so until initialize installs the plain one again.
    _hostSlots->setHotkeyPressed([this] { _onHotkeyPressedAfterChange(); });
    co_await TextInjector::enableHotkeyMonitor();
    log(u"🔑 Hotkey updated: modifiers=%1, key=%2"_s.arg(listText(modifiers), optionalText(key)));
}

QCoro::Task<> DictationService::setHoldMode(bool value) {
    co_await _preferences->setHoldMode(value);
    // The host needs the mode too, since it decides whether a release is reported as the end of a
    // dictation.
    co_await TextInjector::setHotkeyMode(value);
    log(u"🎹 Hold mode set to: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setEnterMode(bool value) {
    co_await _preferences->setEnterMode(value);
    log(u"↵  Auto-enter mode set to: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setHideFillers(bool value) {
    co_await _preferences->setHideFillers(value);
    // A running dictation cleans its next message with the new setting.
    if (_transcription) _transcription->hideFillers = value;
    log(u"🧹 Hide fillers set to: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setSpokenPunctuation(bool value) {
    co_await _preferences->setSpokenPunctuation(value);
    if (_transcription) _transcription->spokenPunctuation = value;
    log(u"🗣️ Spoken punctuation set to: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setRestoreClipboard(bool value) {
    co_await _preferences->setRestoreClipboard(value);
    // Pushed to the host, which does the pasting and restoring.
    co_await TextInjector::setClipboardRestore(value);
    log(u"📋 Restore clipboard after paste set to: %1"_s.arg(boolText(value)));
}

// Takes effect at the next press.
QCoro::Task<> DictationService::setMicrophones(QList<MicrophoneChoice> choices) {
    co_await _preferences->setMicrophones(choices);
    // An empty list is logged as the system default microphone.
    log(u"🎙️ Microphones set to: %1"_s.arg(
        choices.isEmpty() ? u"system default"_s : listText(microphone_choice::ids(choices))));
}

QCoro::Task<> DictationService::setPauseMedia(bool value) {
    co_await _preferences->setPauseMedia(value);
    log(u"⏸️ Pause media while dictating set to: %1"_s.arg(boolText(value)));
}

// The players pause while the user speaks; each dictation resumes its own at its end.
void DictationService::_pauseMedia(quint64 serial) {
    if (!_preferences->pauseMedia()) return;
    // operator[] creates the entry or replaces an older pause for the same serial, which is then
    // destroyed without being resumed.
    std::unique_ptr<MediaPause>& media = _mediaPauses[serial];
    media = platform::newMediaPause();
    media->pauseAtPress();
}

void DictationService::_resumeMedia(quint64 serial) {
    const auto found = _mediaPauses.find(serial);
    // No entry means the pause preference was off at the press, so there is nothing to resume.
    if (found == _mediaPauses.end()) return;
    found->second->resumeAtEnd();
    // Erased after resuming, so one session's players resume once even if this runs again.
    _mediaPauses.erase(found);
}

QCoro::Task<> DictationService::setOverlayFontSize(double size) {
    co_await _preferences->setOverlayFontSize(size);
    co_await TextInjector::setOverlayFontSize(size);
    log(u"🔤 Overlay font size set to: %1"_s.arg(decimalText(size)));
}

QCoro::Task<> DictationService::setLaunchAtStartup(bool value) {
    co_await _preferences->setLaunchAtStartup(value);
    // Both branches push the value to the host, unlike initialize, which only enables.
    if (value) {
        co_await TextInjector::enableLaunchAtStartup();
    } else {
        co_await TextInjector::disableLaunchAtStartup();
    }
    log(u"🚀 Launch at startup: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setMenuBarMode(bool value) {
    co_await _preferences->setMenuBarMode(value);
    if (value) {
        co_await TextInjector::enableMenuBarMode();
    } else {
        co_await TextInjector::disableMenuBarMode();
    }
    log(u"🖥️ Menu bar mode: %1"_s.arg(boolText(value)));
}

QCoro::Task<> DictationService::setLanguageHints(QStringList hints) {
    co_await _preferences->setLanguageHints(hints);
    // Only language hints and context terms notify sync of a local edit; the other setters shown
    // here store locally.
    co_await _preferenceSync->localEdit();
    log(u"🌍 Language hints updated: %1"_s.arg(listText(hints)));
}

QCoro::Task<> DictationService::setProfiles(QList<AppProfile> profiles) {
    co_await _preferences->setProfiles(profiles);
    // Profiles are used from the next press that takes a profile; the live session keeps its own.
    log(u"🪟 Application profiles updated: %1"_s.arg(profiles.size()));
}

QCoro::Task<> DictationService::setContextTerms(QStringList terms) {
    co_await _preferences->setContextTerms(terms);
    co_await _preferenceSync->localEdit();
    log(u"📝 Context terms updated: %1"_s.arg(listText(terms)));
}

// ---- modes bound to dictations ----

std::optional<PostProcessMode> DictationService::activeMode() const {
    const std::optional<QString> modeId = _preferences->activeModeId();
    // No stored id gives nullopt; a stored id that the catalogue no longer has also gives nullopt.
    if (!modeId) return std::nullopt;
    return modes().findById(*modeId);
}

QCoro::Task<> DictationService::setActiveMode(std::optional<QString> modeId) {
    // An empty string is treated as no mode, so storage never holds an empty id.
    if (modeId && modeId->isEmpty()) modeId.reset();
    log(u"🪄 post-process: active mode set to %1"_s.arg(modeId.value_or(u"(none)"_s)));
    // A failed save is logged, not thrown, and the screens are still told the mode changed.
    const std::optional<QString> failure = co_await failureOf(_preferences->setActiveModeId(modeId));
    if (failure) log(u"⚠️ post-process: persist active mode failed: %1"_s.arg(*failure));
    if (onActiveModeChanged) onActiveModeChanged();
}

std::optional<QString> DictationService::hotkeyOverrideFor(const QString& modeId) const {
    return _modeHotkeys->overrideFor(modeId);
}

QString DictationService::effectiveHotkeyFor(const PostProcessMode& mode) const {
    return _modeHotkeys->effectiveHotkeyFor(mode);
}

std::optional<QString> DictationService::hotkeyConflictModeName(
    const QString& combination, const std::optional<QString>& excludeModeId) const {
    return _modeHotkeys->conflictModeName(combination, excludeModeId);
}

QCoro::Task<> DictationService::setModeHotkeyOverride(QString modeId, std::optional<QString> combination) {
    co_await _modeHotkeys->setOverride(modeId, combination);
    // Notified through onActiveModeChanged, so the screens refresh their hotkey labels too.
    if (onActiveModeChanged) onActiveModeChanged();
}
