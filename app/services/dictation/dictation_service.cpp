#include "app/services/dictation/dictation_service.h"

#include <cxxabi.h>

#include <QCoroTimer>
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <cstdlib>
#include <typeinfo>

#include "app/platform/secure_store.h"
#include "app/services/accounts/auth_service.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/dictation/dictation_service_internal.h"
#include "app/services/dictation/host_event_slots.h"
#include "app/services/dictation/session_gate.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/dictation/transcription_service.h"
#include "app/services/network/dns_resolver.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_notation.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

const QString retryMessage = QStringLiteral(
    "Failed to start recording. Check your connection and press the hotkey again — the app has reset itself "
    "for the retry.");

// The outcome of a reachability check that may finish after its caller stopped waiting.
struct CheckRace {
    std::optional<ConnectionIssue> issue;
    QPointer<QTimer> wake;
};

QCoro::Task<> awaitCheck(QCoro::Task<ConnectionCheckResult> check, std::shared_ptr<CheckRace> race) {
    const ConnectionCheckResult result = co_await std::move(check);
    race->issue = result.issue;
    if (race->wake) race->wake->start(0);
}

QCoro::Task<> checkForUpdatesAfterWake() {
    try {
        co_await TextInjector::checkForUpdates();
    } catch (const std::exception& e) {
        log(u"⚠️ wake: update check failed: %1"_s.arg(errorText(e)));
    }
}

QCoro::Task<> discardModes(QCoro::Task<QList<PostProcessMode>> task) {
    auto modes = co_await std::move(task);
    Q_UNUSED(modes);
}

void sendDetached(QCoro::Task<> task, const QString& what) {
    runDetached(std::move(task), what);
}

}  // namespace

namespace dictation_detail {

void log(const QString& line) {
    qDebug().noquote() << line;
}

QString boolText(bool value) {
    return value ? u"true"_s : u"false"_s;
}

QString listText(const QStringList& list) {
    return u"["_s + list.join(u", "_s) + u"]"_s;
}

QString optionalText(const std::optional<QString>& text) {
    return text ? *text : u"null"_s;
}

// C++ exceptions carry no stack trace; the next best hint at where a failure came from is its type.
QString failureDetail(const std::exception& e) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : typeid(e).name());
    std::free(demangled);
    return u"  thrown as "_s + name;
}

}  // namespace dictation_detail

DictationService& DictationService::instance() {
    static DictationService service;
    return service;
}

DictationService::DictationService(DictationServiceSetup setup)
    : _setup(std::move(setup)),
      _context(std::make_unique<QObject>()),
      _storage(_setup.storage),
      _hotkeyModifiers({u"control"_s, u"option"_s}),
      _stopGate(std::make_unique<SessionGate>()),
      _hostSlots(std::make_unique<HostEventSlots>()) {
    // One timer for the service's life: every loud audio chunk restarts it, so
    // it is not rebuilt 50 times a second while the user speaks.
    _silenceTimer = new QTimer(_context.get());
    _silenceTimer->setSingleShot(true);
    QObject::connect(_silenceTimer, &QTimer::timeout, _context.get(), [this] { _onSilenceTimeout(); });
}

DictationService::~DictationService() {
    _cancelTranscriptSubscription();
    QObject::disconnect(_modesSubscription);
}

SecureStore& DictationService::storage() const {
    return _storage ? *_storage : SecureStore::shared();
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

std::shared_ptr<TranscriptionService> DictationService::_newTranscription() const {
    if (_setup.transcriptionFactory)
        return std::shared_ptr<TranscriptionService>(_setup.transcriptionFactory());
    return std::make_shared<TranscriptionService>();
}

QDateTime DictationService::_nowUtc() const {
    return (_setup.now ? _setup.now() : QDateTime::currentDateTime()).toUTC();
}

std::optional<QString> DictationService::_currentSubId() const {
    const std::optional<UserProfile> user = auth().user();
    if (!user || user->sub.isEmpty()) return std::nullopt;
    return user->sub;
}

std::optional<QString> DictationService::_boundModeId() const {
    return _sessionModeId ? _sessionModeId : _activeModeId;
}

QString DictationService::hotkeyDisplayString() const {
    return hotkey::hotkeyDisplayString(_hotkeyModifiers, _hotkeyKey);
}

QString DictationService::defaultHotkeyDisplay() const {
    return hotkey::defaultHotkeyDisplay(_hotkeyModifiers, _hotkeyKey);
}

QString DictationService::_formatKeyDisplay(const QString& key) {
    return hotkey::formatKeyDisplay(key);
}

// ---- lifecycle ----

QCoro::Task<> DictationService::initialize() {
    log(u"🎤 DictationService.initialize() called"_s);
    if (_isInitialized) {
        log(u"⚠️ Already initialized, skipping"_s);
        co_return;
    }

    _transcription = _newTranscription();
    log(u"✅ TranscriptionService created"_s);

    co_await _loadHotkeyPreference();
    co_await _syncDesktopPreferences();

    co_await modes().hydrateFromCache();
    runDetached(discardModes(modes().refresh()), u"post-process modes refresh"_s);

    co_await _loadActiveMode();
    co_await _loadModeHotkeyOverrides();
    co_await _syncModeHotkeys();

    if (!_modesSubscription) {
        _modesSubscription =
            QObject::connect(&modes(), &PostProcessModesService::modesStream, _context.get(),
                             [this](const QList<PostProcessMode>&) {
                                 runDetached(_syncModeHotkeys(), u"mode hotkey registration"_s);
                             });
    }

    _hostSlots->setModeHotkeyPressed([this](QString modeId) { _onModeHotkeyPressed(modeId); });
    _hostSlots->setModeHotkeyReleased([this](QString modeId) { _onModeHotkeyReleased(modeId); });
    _hostSlots->setSystemWake([this] { _onSystemWake(); });

    log(u"🎹 Setting up hotkey callback..."_s);
    co_await TextInjector::setHotkey(_hotkeyModifiers, _hotkeyKey);
    co_await TextInjector::enableHotkeyMonitor();

    _hostSlots->setMenuBarClicked([this] { _onMenuBarClicked(); });
    _hostSlots->setHotkeyPressed([this] { _onHotkeyPressed(); });
    _hostSlots->setHotkeyReleased([this] { _onHotkeyReleased(); });

    co_await TextInjector::setHotkeyMode(_holdMode);
    co_await TextInjector::setClipboardRestore(_restoreClipboard);
    co_await TextInjector::setOverlayFontSize(_overlayFontSize);
    if (_menuBarMode) co_await TextInjector::enableMenuBarMode();

    co_await _initLaunchAtStartup();

    _isInitialized = true;
    log(u"✅ DictationService initialized"_s);
}

QCoro::Task<> DictationService::_initLaunchAtStartup() {
    if (_launchAtStartup) co_await TextInjector::enableLaunchAtStartup();
}

QCoro::Task<> DictationService::onAppFocused() {
    co_await _refreshUserDataOnActivity();
}

QCoro::Task<> DictationService::dispose() {
    co_await stop();
    co_await TextInjector::disableHotkeyMonitor();
    TextInjector::setHotkeyCallback(nullptr);
    if (auto transcription = _transcription) co_await transcription->dispose();
    _isInitialized = false;
}

// ---- host events ----

void DictationService::_onHotkeyPressed() {
    log(u"🎹🎹🎹 HOTKEY PRESSED! 🎹🎹🎹"_s);
    _announceModeBoundDictationIfNeeded();
    if (_holdMode) {
        runDetached(start(), u"start"_s);
    } else {
        toggle();
    }
}

// After the user changed the main hotkey the announcement happens during the start.
void DictationService::_onHotkeyPressedAfterChange() {
    if (_holdMode) {
        runDetached(start(), u"start"_s);
    } else {
        toggle();
    }
}

void DictationService::_onHotkeyReleased() {
    log(u"🎹🎹🎹 HOTKEY RELEASED! 🎹🎹🎹"_s);
    if (!_holdMode) return;
    if (_isRecording) {
        runDetached(stop(), u"stop"_s);
    } else if (_isStarting) {
        log(u"⏹️ Release during startup — queuing stop"_s);
        _pendingStop = true;
    }
}

void DictationService::_onMenuBarClicked() {
    log(u"🖱️ Menu bar clicked - toggling"_s);
    toggle();
}

void DictationService::_onSystemWake() {
    log(u"☀️ System wake — recycling network state"_s);
    connectivity().reset();
    dnsResolver().reset();
    runDetached(checkForUpdatesAfterWake(), u"wake update check"_s);
}

void DictationService::_announceModeBoundDictationIfNeeded() {
    const std::optional<QString> modeId = _boundModeId();
    if (!modeId || !_holdMode) return;
    const std::optional<PostProcessMode> mode = modes().findById(*modeId);
    if (!mode) return;
    sendDetached(TextInjector::setSuppressAutoInject(true), u"setSuppressAutoInject"_s);
    sendDetached(TextInjector::setOverlayStyle(mode->colorHex, mode->displayLabel), u"setOverlayStyle"_s);
}

// ---- sessions ----

void DictationService::toggle() {
    log(u"🔄 toggle() called, isRecording: %1, isStarting: %2"_s.arg(boolText(_isRecording),
                                                                    boolText(_isStarting)));
    if (_isRecording) {
        runDetached(stop(), u"stop"_s);
    } else if (_isStarting) {
        log(u"⏹️ Toggle during startup — queuing stop"_s);
        _pendingStop = true;
    } else {
        runDetached(start(), u"start"_s);
    }
}

QCoro::Task<> DictationService::start() {
    log(u"▶️ start() called"_s);
    if (_isRecording || _isStarting) co_return;
    _isStarting = true;
    _pendingStop = false;
    // The previous dictation may still be finalising its last words on the streaming client. Until
    // this start counts as a session, that stop's remaining steps still belong to the previous one.
    if (!_stopGate->isIdle()) {
        log(u"⏳ Previous dictation still finishing — waiting before the start"_s);
        const bool idle = co_await _stopGate->waitIdle(_setup.previousStopWaitMs);
        if (!idle)
            log(u"⚠️ Previous dictation still finishing — starting on a fresh streaming client"_s);
    }
    const quint64 serial = ++_startSerial;
    // Cancelled: stopped by the user, or overtaken by a newer session.
    auto cancelled = [this, serial] { return _startSerial != serial || _stoppedSerial == serial; };

    std::optional<QString> failure;
    try {
        co_await _startInternal();
    } catch (const std::exception& e) {
        failure = errorText(e) + u"\n"_s + failureDetail(e);
    } catch (...) {
        failure = u"unknown error"_s;
    }

    if (failure && cancelled()) {
        log(u"⏹️ Start failed after it was cancelled — ignoring: %1"_s.arg(*failure));
    } else if (failure) {
        try {
            log(u"❌ start() outer failure: %1"_s.arg(*failure));
            if (onError) onError(retryMessage);
            co_await _recoverFromFailure();
        } catch (...) {
            if (_startSerial == serial) _isStarting = false;
            throw;
        }
    }
    // A stop followed by a newer start may have overtaken this one: that start owns the flag now.
    if (_startSerial == serial) _isStarting = false;
}

QCoro::Task<> DictationService::_startInternal() {
    const quint64 serial = _startSerial;
    // True while this start's session is still the live one.
    auto stillRecording = [this, serial] { return _isRecording && _startSerial == serial; };

    // Sessions are billed to the signed-in user.
    const std::optional<QString> subId = _currentSubId();
    if (!subId) {
        log(u"❌ Cannot start: not logged in"_s);
        co_return;
    }

    // Fail fast with a clear notice rather than open a stream that cannot connect.
    const ConnectionIssue issue = co_await _checkConnectionHealth();
    if (issue != ConnectionIssue::none) {
        const QString message = issue == ConnectionIssue::backendUnavailable
                                    ? u"Cannot reach the Quillon server right now."_s
                                    : u"Cannot reach the MazelTov transcription server right now."_s;
        log(u"❌ Cannot start: %1"_s.arg(message));
        sendDetached(TextInjector::showTransientErrorOverlay(message), u"showTransientErrorOverlay"_s);
        _isStarting = false;
        co_return;
    }

    // Refresh quota and synced preferences for later; this start uses what is cached now.
    runDetached(_refreshUserDataOnActivity(), u"activity refresh"_s);

    // No remaining time: say so instead of recording words that would be refused.
    const std::optional<BillingData> billingData = billing().cachedData();
    if (billingData && !billingData->canTranscribe()) {
        log(u"❌ Cannot start: no remaining time"_s);
        _isStarting = false;
        co_await TextInjector::showNoTimeOverlay();
        if (onNoTimeRemaining) onNoTimeRemaining();
        co_return;
    }

    // Accessibility permission: asked for, but the start goes on either way.
    const bool permitted = co_await TextInjector::hasPermissions();
    if (!permitted) {
        const bool granted = co_await TextInjector::requestPermissions();
        Q_UNUSED(granted);
        co_await delay(_setup.permissionGraceMs);
    }

    // From here on a stop runs at once instead of being queued.
    _isRecording = true;
    _isStarting = false;

    // A stop that came while the checks ran wins over the start.
    if (_pendingStop) {
        _pendingStop = false;
        _isRecording = false;
        log(u"⏹️ Pending stop — aborting start"_s);
        co_return;
    }

    // Overlay style and auto-typing. In hold mode the host never pastes its own preview on
    // release: the last words are finalised after the release, and this service delivers them.
    _lastInjectedText.clear();
    _previewText.clear();
    _overlayOwner = serial;
    const std::optional<QString> modeId = _boundModeId();
    if (!modeId || !_holdMode) {
        _postProcessSubId.reset();
        try {
            co_await TextInjector::setSuppressAutoInject(_holdMode);
        } catch (const std::exception&) {
        }
        try {
            co_await TextInjector::setOverlayStyle(std::nullopt, std::nullopt);
        } catch (const std::exception&) {
        }
    } else {
        _postProcessSubId = subId;
        std::optional<QString> styleFailure;
        try {
            const std::optional<PostProcessMode> mode = modes().findById(*modeId);
            // Named values, not conditional temporaries: g++ 12 destroys those twice around a co_await.
            std::optional<QString> colorHex;
            std::optional<QString> label;
            if (mode) {
                colorHex = mode->colorHex;
                label = mode->displayLabel;
            }
            co_await TextInjector::setSuppressAutoInject(true);
            co_await TextInjector::setOverlayStyle(colorHex, label);
        } catch (const std::exception& e) {
            styleFailure = errorText(e);
        }
        if (styleFailure)
            log(u"⚠️ post-process: failed to apply overlay style/suppress: %1"_s.arg(*styleFailure));
    }

    // 9.
    co_await TextInjector::showBorderOverlay(true);
    if (!stillRecording()) {
        log(u"⏹️ Stopped during overlay setup — aborting start"_s);
        co_return;
    }

    // 10.
    if (billingData && billingData->usagePercent() >= 0.75) {
        co_await TextInjector::setRemainingTime(u"%1 left"_s.arg(billingData->remainingFormatted()));
        if (!stillRecording()) {
            log(u"⏹️ Stopped during remaining time setup — aborting start"_s);
            co_return;
        }
    }

    // 11.
    if (onRecordingStarted) onRecordingStarted();

    // 12.
    if (_menuBarMode) {
        co_await TextInjector::setMenuBarRecording(true);
        if (!stillRecording()) {
            log(u"⏹️ Stopped during menu bar setup — aborting start"_s);
            co_return;
        }
    }

    // 13.
    std::optional<QString> failure;
    try {
        // A client still finishing an earlier dictation cannot start this one.
        if (!_transcription || _transcription->isActive()) _transcription = _newTranscription();
        std::shared_ptr<TranscriptionService> transcription = _transcription;

        _cancelTranscriptSubscription();
        auto firstEvent = std::make_shared<bool>(true);
        _transcriptSubscription = QObject::connect(
            transcription.get(), &TranscriptionService::transcriptStream, _context.get(),
            [this, firstEvent](const QString& text) {
                if (*firstEvent) {
                    *firstEvent = false;
                    sendDetached(TextInjector::setIndicatorConnected(), u"setIndicatorConnected"_s);
                }
                _onTranscript(text);
            });

        _configureTranscription();
        _resetSilenceTimer();

        co_await transcription->start(*subId);

        if (!stillRecording()) {
            log(u"⏹️ Stopped during transcription start — cleaning up"_s);
            // A newer session may own the timer and the subscription by now.
            if (_startSerial == serial) {
                _cancelSilenceTimer();
                _cancelTranscriptSubscription();
            }
            co_await transcription->stop();
            transcription->clear();
            co_return;
        }
    } catch (const std::exception& e) {
        failure = errorText(e) + u"\n"_s + failureDetail(e);
    }

    if (failure && (_startSerial != serial || _stoppedSerial == serial)) {
        // The user stopped (and maybe started again) before the failure arrived: nothing to report.
        log(u"⏹️ Start failed after it was cancelled — ignoring: %1"_s.arg(*failure));
    } else if (failure) {
        log(u"❌ Failed to start: %1"_s.arg(*failure));
        if (onError) onError(retryMessage);
        co_await _recoverFromFailure();
    }
}

void DictationService::_configureTranscription() {
    if (!_transcription) return;
    _transcription->languageHints = _languageHints;
    _transcription->contextTerms = _contextTerms;
    _transcription->hideFillers = _hideFillers;
    _transcription->onAmplitude = [this](double level) { _onAmplitudeUpdate(level); };
}

void DictationService::_cancelTranscriptSubscription() {
    if (_transcriptSubscription) QObject::disconnect(_transcriptSubscription);
    _transcriptSubscription = {};
}

void DictationService::_onTranscript(const QString& text) {
    if (_holdMode) {
        // Shown in the preview; the host pastes it when the hotkey is released.
        _previewText = text;
        sendDetached(TextInjector::updateTranscriptPreview(text), u"updateTranscriptPreview"_s);
    } else {
        _injectNewText(text);
    }
}

void DictationService::_injectNewText(const QString& text) {
    if (_lastInjectedText.size() < text.size() && text.startsWith(_lastInjectedText)) {
        const QString addition = text.mid(_lastInjectedText.size());
        if (!addition.isEmpty()) {
            sendDetached(TextInjector::injectText(addition), u"injectText"_s);
            _lastInjectedText = text;
        }
    } else if (text != _lastInjectedText) {
        sendDetached(TextInjector::injectIncremental(_lastInjectedText, text), u"injectIncremental"_s);
        _lastInjectedText = text;
    }
}

QCoro::Task<> DictationService::stop() {
    log(u"⏹️ stop() called"_s);
    if (!_isRecording) co_return;
    DeliveryClock clock;
    clock.start();
    const quint64 serial = _startSerial;
    // Left however this stop ends, or every later start would wait for it.
    struct GateTicket {
        SessionGate* gate;
        ~GateTicket() { gate->leave(); }
    };
    _stopGate->enter();
    const GateTicket ticket{_stopGate.get()};

    // 1.
    const std::optional<QString> modeId = _boundModeId();
    const std::optional<QString> subId = _postProcessSubId;
    const bool holdMode = _holdMode;

    // 2.
    _isStarting = false;
    _pendingStop = false;
    _cancelSilenceTimer();
    _previewText.clear();
    _sessionModeId.reset();
    _isRecording = false;
    _stoppedSerial = serial;

    // 3.-4. The service finalises the last words after the end of the audio, so the subscription
    // stays until it has; the final text is then read from the client itself.
    QString text;
    if (std::shared_ptr<TranscriptionService> transcription = _transcription) {
        co_await transcription->stop();
        text = transcription->text();
        transcription->clear();
    }
    clock.finalTextReceived();
    // A newer session may have started meanwhile (only after the start's bounded wait): the shared
    // state is then its own.
    const bool current = _startSerial == serial;
    if (current) _cancelTranscriptSubscription();

    if (holdMode) {
        if (current && _menuBarMode) co_await TextInjector::setMenuBarRecording(false);
        if (_startSerial == serial && onRecordingStopped) onRecordingStopped();
        co_await _deliverHoldText(text, modeId, subId, serial, clock);
    } else {
        // What toggle mode has not typed yet.
        if (current) {
            // An empty text means nothing arrived, not that the typed text should go.
            if (!text.isEmpty()) _injectNewText(text);
            log(clock.handedToHostLine(u"typed"_s));
            _lastInjectedText.clear();
        }
        // 6.-8.
        if (_startSerial == serial && _menuBarMode) co_await TextInjector::setMenuBarRecording(false);
        if (_overlayOwner == serial) co_await TextInjector::hideBorderOverlay();
        if (_startSerial == serial && onRecordingStopped) onRecordingStopped();
        if (modeId && _overlayOwner == serial) {
            log(u"🪄 post-process: skipping LLM call — transcript was empty after hotkey release"_s);
            _postProcessSubId.reset();
            sendDetached(TextInjector::setSuppressAutoInject(false), u"setSuppressAutoInject"_s);
            sendDetached(TextInjector::setOverlayStyle(std::nullopt, std::nullopt), u"setOverlayStyle"_s);
        }
    }
}

// Hold mode: the host kept the overlay in its processing state on release; the final text is
// pasted here (or rewritten by the session's mode), then Return, then the overlay goes.
QCoro::Task<> DictationService::_deliverHoldText(QString text, std::optional<QString> modeId,
                                                 std::optional<QString> subId, quint64 session,
                                                 DeliveryClock clock) {
    const bool hasText = !text.trimmed().isEmpty();
    if (modeId && subId && hasText) {
        runDetached(_runPostProcess(*modeId, *subId, text, session, clock), u"post-process"_s);
        co_return;
    }
    if (hasText) {
        QCoro::Task<> paste = TextInjector::pasteText(text, _restoreClipboard);
        log(clock.handedToHostLine(u"pasted"_s));
        co_await std::move(paste);
        // Return only after the text, and only when there was text.
        if (!modeId) co_await _maybeInjectEnter();
    } else {
        log(clock.handedToHostLine(u"nothing to deliver"_s));
        if (modeId)
            log(u"🪄 post-process: skipping LLM call — transcript was empty after hotkey release"_s);
    }
    co_await _restoreOverlay(session);
}

QCoro::Task<> DictationService::_restoreOverlay(quint64 session) {
    if (_overlayOwner != session) {
        log(u"🪟 Overlay belongs to a newer dictation — leaving it as it is"_s);
        co_return;
    }
    _postProcessSubId.reset();
    // Sent together, so nothing of a newer session can come between them.
    QCoro::Task<> hide = TextInjector::hideBorderOverlay();
    QCoro::Task<> suppress = TextInjector::setSuppressAutoInject(false);
    QCoro::Task<> style = TextInjector::setOverlayStyle(std::nullopt, std::nullopt);
    co_await std::move(hide);
    co_await std::move(suppress);
    co_await std::move(style);
}

QCoro::Task<> DictationService::_maybeInjectEnter() {
    if (!_enterMode || !_holdMode) co_return;
    if (const auto failure = co_await failureOf(TextInjector::injectEnter())) {
        log(u"⚠️ auto-enter: injectEnter failed: %1"_s.arg(*failure));
    } else {
        log(u"↵  Auto-enter: injected Return after dictation"_s);
    }
}

QCoro::Task<> DictationService::_cleanup() {
    _isStarting = false;
    _pendingStop = false;
    _cancelSilenceTimer();
    _isRecording = false;
    _cancelTranscriptSubscription();
    if (std::shared_ptr<TranscriptionService> transcription = _transcription) {
        co_await transcription->stop();
        transcription->clear();
    }
    _lastInjectedText.clear();
    _previewText.clear();
    _sessionModeId.reset();
    if (_menuBarMode) co_await TextInjector::setMenuBarRecording(false);
    co_await TextInjector::hideBorderOverlay();
    if (onRecordingStopped) onRecordingStopped();
}

QCoro::Task<> DictationService::_recoverFromFailure() {
    std::optional<QString> failure = co_await failureOf(_cleanup());
    if (failure) log(u"⚠️ _cleanup() during recovery failed: %1"_s.arg(*failure));

    failure.reset();
    try {
        // The old client is already stopped; a fresh one avoids any state the failure left behind.
        _transcription = _newTranscription();
        _configureTranscription();
        log(u"🔄 Recreated TranscriptionService after failure"_s);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) log(u"⚠️ Failed to recreate TranscriptionService: %1"_s.arg(*failure));

    failure = co_await failureOf(TextInjector::enableHotkeyMonitor());
    if (failure) {
        log(u"⚠️ Failed to re-enable hotkey monitor: %1"_s.arg(*failure));
    } else {
        log(u"🔄 Re-enabled hotkey monitor after failure"_s);
    }
}

// ---- amplitude and silence ----

void DictationService::_onAmplitudeUpdate(double level) {
    sendDetached(TextInjector::updateWaveform(level), u"updateWaveform"_s);
    // Chunks still in flight after a stop must not arm a timer for a session that is over.
    if (level > 0.1 && _isRecording) _resetSilenceTimer();
}

void DictationService::_resetSilenceTimer() {
    _silenceTimer->start(_setup.silenceTimeoutMs);
}

void DictationService::_cancelSilenceTimer() {
    _silenceTimer->stop();
}

void DictationService::_onSilenceTimeout() {
    log(u"⏱️ Silence timeout — auto-stopping recording"_s);
    runDetached(stop(), u"stop"_s);
}

// ---- checks before a start ----

QCoro::Task<ConnectionIssue> DictationService::_checkConnectionHealth() {
    auto race = std::make_shared<CheckRace>();
    QTimer deadline;
    deadline.setSingleShot(true);
    race->wake = &deadline;
    deadline.start(_setup.connectionCheckLimitMs);

    // The check is not cancelled when the limit passes; its late answer lands in `race` and is ignored.
    runDetached(awaitCheck(connectivity().checkAll(), race), u"connectivity check"_s);
    if (!race->issue) {
        co_await deadline;
    }
    if (race->issue) co_return *race->issue;

    log(u"⚠️ connectivity: checkAll exceeded %1s — assuming sonioxUnavailable"_s.arg(
        QString::number(_setup.connectionCheckLimitMs / 1000.0)));
    co_return ConnectionIssue::sonioxUnavailable;
}

QCoro::Task<> DictationService::_refreshUserDataOnActivity() {
    const std::optional<QString> subId = _currentSubId();
    if (!subId) co_return;

    std::optional<QString> failure;
    try {
        const std::optional<BillingData> data = co_await billing().fetchBillingData(*subId);
        Q_UNUSED(data);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) log(u"⚠️ activity-refresh: billing fetch failed: %1"_s.arg(*failure));

    failure = co_await failureOf(_syncDesktopPreferences());
    if (failure) log(u"⚠️ activity-refresh: prefs sync failed: %1"_s.arg(*failure));
}
