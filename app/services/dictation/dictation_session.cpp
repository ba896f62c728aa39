// DictationService: one session, from the start's checks to the teardown.

#include <QPointer>
#include <QTimer>

#include "app/services/accounts/billing_service.h"
#include "app/services/dictation/connection_check.h"
#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/dictation_preferences.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/session_gate.h"
#include "app/services/dictation/text_delivery.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/dictation/transcription_service.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

const QString retryMessage = QStringLiteral(
    "Failed to start recording. Check your connection and press the hotkey again — the app has reset itself "
    "for the retry.");

// Left however a stop ends, or every later start would wait for it.
struct GateTicket {
    SessionGate* gate;
    ~GateTicket() { gate->leave(); }
};

}  // namespace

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

    std::optional<QString> failure;
    try {
        co_await _startInternal();
    } catch (const std::exception& e) {
        failure = errorText(e) + u"\n"_s + failureDetail(e);
    } catch (...) {
        failure = u"unknown error"_s;
    }

    if (failure && _cancelled(serial)) {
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

    // Sessions are billed to the signed-in user.
    const std::optional<QString> subId = _currentSubId();
    if (!subId) {
        log(u"❌ Cannot start: not logged in"_s);
        co_return;
    }
    const bool reachable = co_await _checkReachable();
    if (!reachable) co_return;

    // Refresh quota and synced preferences for later; this start uses what is cached now.
    runDetached(_refreshUserDataOnActivity(), u"activity refresh"_s);
    const std::optional<BillingData> billingData = billing().cachedData();
    const bool allowed = co_await _checkAllowance(billingData);
    if (!allowed) co_return;

    co_await _askPermission();
    if (!_claimSession()) co_return;
    co_await _prepareOverlay(serial, *subId);
    const bool shown = co_await _showRecordingState(serial, billingData);
    if (!shown) co_return;
    co_await _openStream(serial, *subId);
}

// Fail fast with a clear notice rather than open a stream that cannot connect.
QCoro::Task<bool> DictationService::_checkReachable() {
    const ConnectionIssue issue =
        co_await checkConnectionWithin(connectivity(), _setup.connectionCheckLimitMs);
    if (issue == ConnectionIssue::none) co_return true;
    const QString message = issue == ConnectionIssue::backendUnavailable
                                ? u"Cannot reach the Quillon server right now."_s
                                : u"Cannot reach the MazelTov transcription server right now."_s;
    log(u"❌ Cannot start: %1"_s.arg(message));
    runDetached(TextInjector::showTransientErrorOverlay(message), u"showTransientErrorOverlay"_s);
    _isStarting = false;
    co_return false;
}

// No remaining time: say so instead of recording words that would be refused.
QCoro::Task<bool> DictationService::_checkAllowance(const std::optional<BillingData>& billingData) {
    if (!billingData || billingData->canTranscribe()) co_return true;
    log(u"❌ Cannot start: no remaining time"_s);
    _isStarting = false;
    co_await TextInjector::showNoTimeOverlay();
    if (onNoTimeRemaining) onNoTimeRemaining();
    co_return false;
}

// The accessibility permission is asked for, but the start goes on either way.
QCoro::Task<> DictationService::_askPermission() {
    const bool permitted = co_await TextInjector::hasPermissions();
    if (permitted) co_return;
    const bool granted = co_await TextInjector::requestPermissions();
    Q_UNUSED(granted);
    co_await delay(_setup.permissionGraceMs);
}

// From here on a stop runs at once instead of being queued; a stop that came
// while the checks ran wins over the start.
bool DictationService::_claimSession() {
    _isRecording = true;
    _isStarting = false;
    if (!_pendingStop) return true;
    _pendingStop = false;
    _isRecording = false;
    log(u"⏹️ Pending stop — aborting start"_s);
    return false;
}

// Overlay style and auto-typing for this session, from the mode it is bound to.
QCoro::Task<> DictationService::_prepareOverlay(quint64 serial, QString subId) {
    _previewText.clear();
    const std::optional<QString> modeId = _boundModeId();
    std::optional<PostProcessMode> mode;
    if (modeId) mode = modes().findById(*modeId);
    co_await _delivery->beginSession(serial, modeId.has_value(), mode, subId);
}

// Overlay, remaining time, screens and tray show the recording; false when a
// stop came in between.
QCoro::Task<bool> DictationService::_showRecordingState(quint64 serial,
                                                        std::optional<BillingData> billingData) {
    co_await TextInjector::showBorderOverlay(true);
    if (!_stillRecording(serial)) {
        log(u"⏹️ Stopped during overlay setup — aborting start"_s);
        co_return false;
    }
    if (billingData && billingData->usagePercent() >= 0.75) {
        co_await TextInjector::setRemainingTime(u"%1 left"_s.arg(billingData->remainingFormatted()));
        if (!_stillRecording(serial)) {
            log(u"⏹️ Stopped during remaining time setup — aborting start"_s);
            co_return false;
        }
    }
    if (onRecordingStarted) onRecordingStarted();
    if (_preferences->menuBarMode()) {
        co_await TextInjector::setMenuBarRecording(true);
        if (!_stillRecording(serial)) {
            log(u"⏹️ Stopped during menu bar setup — aborting start"_s);
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<> DictationService::_openStream(quint64 serial, QString subId) {
    std::optional<QString> failure;
    try {
        // A client still finishing an earlier dictation cannot start this one.
        if (!_transcription || _transcription->isActive()) _transcription = _newTranscription();
        std::shared_ptr<TranscriptionService> transcription = _transcription;
        _subscribeTranscript(*transcription);
        _configureTranscription();
        _resetSilenceTimer();

        co_await transcription->start(subId);

        if (!_stillRecording(serial)) {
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

    if (failure && _cancelled(serial)) {
        // The user stopped (and maybe started again) before the failure arrived: nothing to report.
        log(u"⏹️ Start failed after it was cancelled — ignoring: %1"_s.arg(*failure));
    } else if (failure) {
        log(u"❌ Failed to start: %1"_s.arg(*failure));
        if (onError) onError(retryMessage);
        co_await _recoverFromFailure();
    }
}

void DictationService::_subscribeTranscript(TranscriptionService& transcription) {
    _cancelTranscriptSubscription();
    auto firstEvent = std::make_shared<bool>(true);
    _transcriptSubscription = QObject::connect(&transcription, &TranscriptionService::transcriptStream,
                                               _context.get(), [this, firstEvent](const QString& text) {
                                                   if (*firstEvent) {
                                                       *firstEvent = false;
                                                       runDetached(TextInjector::setIndicatorConnected(),
                                                                   u"setIndicatorConnected"_s);
                                                   }
                                                   _onTranscript(text);
                                               });
}

QCoro::Task<> DictationService::stop() {
    log(u"⏹️ stop() called"_s);
    if (!_isRecording) co_return;
    DeliveryClock clock;
    clock.start();
    const quint64 serial = _startSerial;
    _stopGate->enter();
    const GateTicket ticket{_stopGate.get()};

    // What the session was bound to, read before its state goes.
    const std::optional<QString> modeId = _boundModeId();
    const std::optional<QString> subId = _delivery->postProcessSubId();
    const bool holdMode = _preferences->holdMode();
    _endSessionState();
    _stoppedSerial = serial;

    // The service finalises the last words after the end of the audio, so the subscription
    // stays until it has; the final text is then read from the client itself.
    const QString text = co_await _finishStream();
    clock.finalTextReceived();
    // A newer session may have started meanwhile (only after the start's bounded wait): the shared
    // state is then its own.
    const bool current = _startSerial == serial;
    if (current) _cancelTranscriptSubscription();

    if (holdMode) {
        if (current && _preferences->menuBarMode()) co_await TextInjector::setMenuBarRecording(false);
        if (_startSerial == serial && onRecordingStopped) onRecordingStopped();
        co_await _delivery->deliverHold(text, modeId, subId, serial, clock);
    } else {
        co_await _finishToggleSession(text, modeId, serial, clock);
    }
}

// Toggle mode typed as the words came: what is left is the rest of the text
// and the overlay.
QCoro::Task<> DictationService::_finishToggleSession(QString text, std::optional<QString> modeId,
                                                     quint64 serial, DeliveryClock clock) {
    if (_startSerial == serial) {
        // An empty text means nothing arrived, not that the typed text should go.
        if (!text.isEmpty()) _delivery->typeUpdate(text);
        log(clock.handedToHostLine(u"typed"_s));
        _delivery->forgetTyped();
    }
    if (_startSerial == serial && _preferences->menuBarMode())
        co_await TextInjector::setMenuBarRecording(false);
    if (_delivery->ownsOverlay(serial)) co_await TextInjector::hideBorderOverlay();
    if (_startSerial == serial && onRecordingStopped) onRecordingStopped();
    if (modeId && _delivery->ownsOverlay(serial)) {
        log(u"🪄 post-process: skipping LLM call — transcript was empty after hotkey release"_s);
        _delivery->dropPostProcess();
        runDetached(TextInjector::setSuppressAutoInject(false), u"setSuppressAutoInject"_s);
        runDetached(TextInjector::setOverlayStyle(std::nullopt, std::nullopt), u"setOverlayStyle"_s);
    }
}

// The session's state goes before any wait, so a start that follows at once
// finds none of it.
void DictationService::_endSessionState() {
    _isStarting = false;
    _pendingStop = false;
    _cancelSilenceTimer();
    _previewText.clear();
    _sessionModeId.reset();
    _isRecording = false;
}

// Ends the audio and waits for the last words; the client is left empty for the next session.
QCoro::Task<QString> DictationService::_finishStream() {
    QString text;
    if (std::shared_ptr<TranscriptionService> transcription = _transcription) {
        co_await transcription->stop();
        text = transcription->text();
        transcription->clear();
    }
    co_return text;
}

// After a failed start nothing of the session is delivered.
QCoro::Task<> DictationService::_teardownAfterFailure() {
    _endSessionState();
    _cancelTranscriptSubscription();
    _delivery->forgetTyped();
    const QString discarded = co_await _finishStream();
    Q_UNUSED(discarded);
    if (_preferences->menuBarMode()) co_await TextInjector::setMenuBarRecording(false);
    co_await TextInjector::hideBorderOverlay();
    if (onRecordingStopped) onRecordingStopped();
}

QCoro::Task<> DictationService::_recoverFromFailure() {
    std::optional<QString> failure = co_await failureOf(_teardownAfterFailure());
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

void DictationService::_configureTranscription() {
    if (!_transcription) return;
    _transcription->languageHints = _preferences->languageHints();
    _transcription->contextTerms = _preferences->contextTerms();
    _transcription->hideFillers = _preferences->hideFillers();
    _transcription->onAmplitude = [this](double level) { _onAmplitudeUpdate(level); };
}

void DictationService::_cancelTranscriptSubscription() {
    if (_transcriptSubscription) QObject::disconnect(_transcriptSubscription);
    _transcriptSubscription = {};
}

void DictationService::_onTranscript(const QString& text) {
    if (_preferences->holdMode()) {
        // Shown in the preview; the host pastes it when the hotkey is released.
        _previewText = text;
        runDetached(TextInjector::updateTranscriptPreview(text), u"updateTranscriptPreview"_s);
    } else {
        _delivery->typeUpdate(text);
    }
}

void DictationService::_onAmplitudeUpdate(double level) {
    runDetached(TextInjector::updateWaveform(level), u"updateWaveform"_s);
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
