// DictationService: one session, from the start's checks to the teardown.

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include "app/platform/audio_recorder.h"
#include "app/services/accounts/billing_service.h"
#include "app/services/dictation/connection_check.h"
#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/dictation_preferences.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/session_gate.h"
#include "app/services/dictation/take_store.h"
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
const QString noMicrophoneMessage =
    QStringLiteral("No microphone found. Connect one and press the hotkey again.");
const QString noAudioModuleMessage = QStringLiteral(
    "Recording is unavailable: Quillon's audio module is missing or damaged. Reinstall Quillon.");

// Left however a stop ends, or every later start would wait for it.
struct GateTicket {
    SessionGate* gate;
    ~GateTicket() { gate->leave(); }
};

}  // namespace

void DictationService::toggle(std::optional<QString> modeId) {
    log(u"🔄 toggle() called, isRecording: %1, isStarting: %2"_s.arg(boolText(_isRecording),
                                                                    boolText(_isStarting)));
    if (_isRecording) {
        runDetached(stop(), u"stop"_s);
    } else if (_isStarting) {
        log(u"⏹️ Toggle during startup — queuing stop"_s);
        _pendingStop = true;
    } else {
        runDetached(startWithMode(modeId), u"start"_s);
    }
}

QCoro::Task<> DictationService::start() {
    return startWithMode(std::nullopt);
}

QCoro::Task<> DictationService::startWithMode(std::optional<QString> modeId) {
    log(u"▶️ start() called"_s);
    if (_isRecording || _isStarting) co_return;
    ++_startsRunning;
    const auto finished = qScopeGuard([this] { --_startsRunning; });
    _isStarting = true;
    _pendingStop = false;
    // A previous dictation may still be finalising on its own client: this one
    // never waits for it, and delivers after it.
    const quint64 serial = ++_startSerial;
    _sessionModeId = modeId;
    // Only the press that led here chose it: a menu click or command has no window.
    _sessionProfile = std::exchange(_pressProfile, std::nullopt);
    _releaseTarget.clear();
    _delivery->open(serial);
    _pauseMedia(serial);
    std::shared_ptr<TranscriptionService> transcription;

    std::optional<QString> failure;
    std::optional<QString> userMessage;
    try {
        transcription = _newTranscription();
        _transcription = transcription;
        _configureTranscription();
        _subscribeTranscript(serial, *transcription);
        _keepTake(serial, *transcription);
        co_await _startInternal();
    } catch (const std::exception& e) {
        failure = errorText(e) + u"\n"_s + failureDetail(e);
        if (dynamic_cast<const NoMicrophoneError*>(&e))
            userMessage = noMicrophoneMessage;
        else if (dynamic_cast<const AudioUnavailableError*>(&e))
            userMessage = noAudioModuleMessage;
    } catch (...) {
        failure = u"unknown error"_s;
    }

    if (failure && _cancelled(serial)) {
        log(u"⏹️ Start failed after it was cancelled — ignoring: %1"_s.arg(*failure));
    } else if (failure) {
        try {
            log(u"❌ start() outer failure: %1"_s.arg(*failure));
            // A missing microphone (or audio module) is no glitch a retry fixes: the user is told what to do.
            const QString message = userMessage.value_or(retryMessage);
            if (onError) onError(message);
            co_await _recoverFromFailure();
            if (userMessage)
                runDetached(TextInjector::showTransientErrorOverlay(message), u"showTransientErrorOverlay"_s);
            _delivery->close(serial);
        } catch (...) {
            if (_startSerial == serial) _isStarting = false;
            _delivery->close(serial);
            throw;
        }
    }
    // Claimed by this start, not by a newer one that overtook it.
    const bool claimed = _claimedSerials.remove(serial);
    if (failure) _discardTake(serial);
    if (!claimed || failure)
        co_await _discardUnclaimedStart(serial, claimed, transcription, modeId.has_value());
    // A stop followed by a newer start may have overtaken this one: that start owns the flag now.
    if (_startSerial == serial) _isStarting = false;
}

// A refused, cancelled or failed start: nothing of it is delivered, and the
// mode its hotkey chose does not carry over to the next dictation.
QCoro::Task<> DictationService::_discardUnclaimedStart(quint64 serial, bool claimed,
                                                       std::shared_ptr<TranscriptionService> transcription,
                                                       bool modeAnnounced) {
    if (_startSerial == serial && !_isRecording) {
        _sessionModeId.reset();
        _sessionProfile.reset();
    }
    _resumeMedia(serial);
    if (claimed) co_return;  // a recording session: its stop (or the recovery) ends it
    _discardTake(serial);
    _delivery->close(serial);
    // Announced at the press: the host must not keep the mode's look or stay quiet.
    if (modeAnnounced && _startSerial == serial) {
        runDetached(TextInjector::setSuppressAutoInject(false), u"setSuppressAutoInject"_s);
        runDetached(TextInjector::setOverlayStyle(std::nullopt, std::nullopt), u"setOverlayStyle"_s);
    }
    if (transcription) {
        co_await transcription->stop();
        transcription->clear();
    }
}

QCoro::Task<> DictationService::_startInternal() {
    const quint64 serial = _startSerial;

    // Sessions are billed to the signed-in user.
    const std::optional<QString> subId = _currentSubId();
    if (!subId) {
        log(u"❌ Cannot start: not logged in"_s);
        co_return;
    }
    // Capture first: the checks below must not cost the first words.
    if (std::shared_ptr<TranscriptionService> transcription = _transcription)
        co_await transcription->beginCapture();
    if (_startSerial != serial) co_return;
    const bool reachable = co_await _checkReachable();
    if (!reachable) co_return;

    // Refresh quota and synced preferences for later; this start uses what is cached now.
    runDetached(_refreshUserDataOnActivity(), u"activity refresh"_s);
    const std::optional<BillingData> billingData = billing().cachedData();
    const bool allowed = co_await _checkAllowance(billingData);
    if (!allowed) co_return;

    co_await _askPermission();
    if (_startSerial != serial) co_return;
    const bool releasedEarly = _claimSession();
    _claimedSerials.insert(serial);
    std::shared_ptr<TranscriptionService> transcription = _transcription;
    // The session's mode binding is in place before this returns (the host calls follow);
    // the connection is made meanwhile, so a stop from here on finishes it and delivers
    // what was captured from the press.
    QCoro::Task<> preparing = _prepareOverlay(serial, *subId);
    QCoro::Task<> opening = _openStream(serial, *subId, transcription);
    if (releasedEarly) {
        // Released (or toggled off) while the checks ran: nothing is shown for so short a
        // session, and the stop right behind the connection delivers it.
        log(u"⏹️ Stopped during the start's checks — the stop delivers what was captured"_s);
        if (_stillRecording(serial)) runDetached(stop(), u"stop"_s);
        co_await std::move(preparing);
    } else {
        co_await std::move(preparing);
        co_await _showRecordingState(serial, billingData);
    }
    co_await std::move(opening);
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

// From here on a stop runs at once instead of being queued. True when a stop
// came while the checks ran: the session is then stopped as soon as it is open.
bool DictationService::_claimSession() {
    _isRecording = true;
    _isStarting = false;
    return std::exchange(_pendingStop, false);
}

// Overlay style and auto-typing for this session, from the mode it is bound to.
QCoro::Task<> DictationService::_prepareOverlay(quint64 serial, QString subId) {
    _previewText.clear();
    const std::optional<QString> modeId = _boundModeId();
    std::optional<PostProcessMode> mode;
    if (modeId) mode = modes().findById(*modeId);
    // A named value, not a conditional temporary: g++ 12 destroys those twice around a co_await.
    QString profileName;
    if (_sessionProfile) profileName = _sessionProfile->name;
    co_await _delivery->beginSession(serial, modeId.has_value(), mode, subId, profileName);
}

// Overlay, remaining time, screens and tray show the recording, unless a stop
// came in between.
QCoro::Task<> DictationService::_showRecordingState(quint64 serial, std::optional<BillingData> billingData) {
    // A stop during the overlay set-up has hidden the overlay already: no capsule after it.
    if (!_stillRecording(serial)) {
        log(u"⏹️ Stopped during overlay setup — no capsule; the stop delivers"_s);
        co_return;
    }
    co_await TextInjector::showBorderOverlay(true);
    if (!_stillRecording(serial)) {
        log(u"⏹️ Stopped during overlay setup — no capsule; the stop delivers"_s);
        co_return;
    }
    if (billingData && billingData->usagePercent() >= 0.75) {
        co_await TextInjector::setRemainingTime(u"%1 left"_s.arg(billingData->remainingFormatted()));
        if (!_stillRecording(serial)) {
            log(u"⏹️ Stopped during remaining time setup — the stop delivers"_s);
            co_return;
        }
    }
    if (onRecordingStarted) onRecordingStarted();
    if (_preferences->menuBarMode()) {
        co_await TextInjector::setMenuBarRecording(true);
        if (!_stillRecording(serial)) {
            log(u"⏹️ Stopped during menu bar setup — the stop delivers"_s);
            co_return;
        }
    }
}

QCoro::Task<> DictationService::_openStream(quint64 serial, QString subId,
                                            std::shared_ptr<TranscriptionService> transcription) {
    std::optional<QString> failure;
    try {
        _resetSilenceTimer();
        co_await transcription->start(subId);
        // A release while connecting: that stop finishes this client and delivers what it heard.
        if (!_stillRecording(serial))
            log(u"⏹️ Stopped during transcription start — the stop delivers"_s);
    } catch (const std::exception& e) {
        failure = errorText(e) + u"\n"_s + failureDetail(e);
    }

    if (failure && _stoppedSerial == serial) {
        // Released while connecting: the user is waiting for these words, and they are lost.
        // A newer session may be under way, so nothing is torn down; the user is told.
        log(u"❌ Could not connect after the release: %1"_s.arg(*failure));
        _tellUser(serial, retryMessage);
    } else if (failure && _cancelled(serial)) {
        // Overtaken by a newer session before the failure arrived: that one is the user's now.
        log(u"⏹️ Start failed after it was cancelled — ignoring: %1"_s.arg(*failure));
    } else if (failure) {
        log(u"❌ Failed to start: %1"_s.arg(*failure));
        if (onError) onError(retryMessage);
        // What was said while connecting is transcribed again once the service answers.
        std::shared_ptr<Take> take = _releaseTake(serial);
        co_await _recoverFromFailure();
        _delivery->close(serial);
        if (take && take->bytes() > 0 && _setup.recoverTakes) {
            runDetached(_recoverTake(serial, take, std::nullopt, QString()), u"take recovery"_s);
        } else if (take) {
            take->discard();
        }
    }
}

void DictationService::_subscribeTranscript(quint64 serial, TranscriptionService& transcription) {
    auto firstEvent = std::make_shared<bool>(true);
    // Bound to the client: a finished session's client goes, and its connections with it.
    QObject::connect(&transcription, &TranscriptionService::transcriptUpdated, _context.get(),
                     [this, serial, firstEvent](const QString& finalText, const QString& wholeText) {
                         if (*firstEvent && _stillRecording(serial)) {
                             *firstEvent = false;
                             runDetached(TextInjector::setIndicatorConnected(), u"setIndicatorConnected"_s);
                         }
                         _onTranscript(serial, finalText, wholeText);
                     });
    QObject::connect(&transcription, &TranscriptionService::streamFailed, _context.get(),
                     [this, serial](StreamProblem problem) { _onStreamFailed(serial, problem); });
}

// The stream broke while the user was still speaking: the session ends here,
// delivering what arrived, and the stop says what happened.
void DictationService::_onStreamFailed(quint64 serial, StreamProblem problem) {
    if (!_stillRecording(serial)) return;
    _failedSerial = serial;
    if (!_setup.recoverTakes) {
        log(u"❌ Speech stream failed mid-dictation (%1) — ending the session"_s.arg(int(problem)));
        runDetached(stop(), u"stop"_s);
        return;
    }
    // The take keeps recording: what is said from here on is transcribed again with the rest.
    const QString message =
        (problem == StreamProblem::serviceError ? u"The speech service reported an error"_s
                                                : u"Connection lost"_s) +
        u" — keep talking: your words are kept and transcribed again."_s;
    log(u"❌ Speech stream failed mid-dictation (%1) — the take goes on"_s.arg(int(problem)));
    // Red until the dictation ends: the capsule stays while the user speaks on.
    runDetached(TextInjector::setOverlayStyle(u"#FF3B30"_s, message), u"setOverlayStyle"_s);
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
    const QString target = _releaseTarget;
    const DeliveryStyle style = _deliveryStyle();
    std::shared_ptr<TranscriptionService> transcription = _transcription;
    std::shared_ptr<Take> take = _releaseTake(serial);
    _noteSession(serial, modeId, take);
    _endSessionState();
    _stoppedSerial = serial;

    // The service finalises the last words after the end of the audio; the
    // final text is then read from this session's own client.
    const QString text = co_await _finishStream(transcription);
    const StreamProblem problem = transcription ? transcription->problem() : StreamProblem::none;
    clock.finalTextReceived();
    const bool hasText = !text.trimmed().isEmpty();
    // A failed stream's take is transcribed again; what did arrive is delivered now.
    const bool recovering =
        _setup.recoverTakes && problem != StreamProblem::none && take && take->bytes() > 0;
    // Broken while the user still holds the hotkey: the paste waits for the keys to go up,
    // the capsule's news of the failure does not (the screens hear the outcome after the paste).
    if (!recovering && holdMode && _failedSerial == serial && hasText && !(modeId && subId)) {
        const QString now = _problemBeforePasteMessage(problem);
        log(u"⚠️ Shown at once: %1"_s.arg(now));
        _showErrorState(serial, now);
    }

    // A Return after the words so far would send a half sentence (in a terminal, a command).
    if (recovering) _delivery->withholdReturn(serial);
    std::optional<PasteOutcome> pasted;
    if (holdMode) {
        if (_startSerial == serial && _preferences->menuBarMode())
            co_await TextInjector::setMenuBarRecording(false);
        if (_startSerial == serial && onRecordingStopped) onRecordingStopped();
        pasted = co_await _delivery->deliverHold(text, modeId, subId, serial, target, clock, style);
    } else {
        co_await _finishToggleSession(text, modeId, serial, clock);
    }

    _sessionSummaries.erase(serial);
    _resumeMedia(serial);
    if (recovering) {
        // Only plain text pasted or typed where it was meant can be completed in place.
        std::optional<QString> delivered;
        if (!modeId && (!holdMode || pasted == PasteOutcome::pasted || !hasText))
            delivered = hasText ? text : QString();
        _tellUser(serial, _recoveryMessage(problem, hasText, holdMode && !(modeId && subId)));
        runDetached(_recoverTake(serial, take, delivered, target, style), u"take recovery"_s);
        co_return;
    }
    if (pasted == PasteOutcome::focusChanged) {
        _tellUser(serial, u"The window changed — your text is on the clipboard. Press Ctrl+V to paste it."_s);
    } else if (pasted == PasteOutcome::clipboardFailed) {
        _tellUser(serial, u"The clipboard was not available — nothing was pasted. Please dictate again."_s);
    } else if (problem != StreamProblem::none) {
        _tellUser(serial, _problemMessage(problem, hasText, holdMode && !(modeId && subId)));
    }
    // Delivered (or nothing to deliver): the audio goes. A paste the clipboard refused keeps it for the next
    // start.
    if (take && pasted != PasteOutcome::clipboardFailed) take->discard();
}

QString DictationService::_recoveryMessage(StreamProblem problem, bool delivered, bool pasted) {
    const QString cause = problem == StreamProblem::serviceError ? u"The speech service reported an error"_s
                          : problem == StreamProblem::cutShort   ? u"The last words did not arrive in time"_s
                                                                 : u"Connection lost"_s;
    if (!delivered)
        return cause + u" — the dictation is kept and transcribed again once the service answers."_s;
    return cause + u" — the words so far were %1; the rest follows once the service answers."_s.arg(
                       pasted ? u"pasted"_s : u"typed"_s);
}

QString DictationService::_problemBeforePasteMessage(StreamProblem problem) {
    const QString rest = u"let go of the hotkey to paste the words so far."_s;
    if (problem == StreamProblem::serviceError) return u"The speech service reported an error — "_s + rest;
    return u"Connection lost — "_s + rest;
}

QString DictationService::_problemMessage(StreamProblem problem, bool delivered, bool pasted) {
    const QString done = pasted ? u"pasted"_s : u"typed"_s;
    switch (problem) {
        case StreamProblem::dropped:
            return delivered ? u"Connection lost — the words so far were %1."_s.arg(done)
                             : u"Connection lost — nothing was transcribed. Press the hotkey to try again."_s;
        case StreamProblem::serviceError:
            return delivered
                       ? u"The speech service reported an error — the words so far were %1."_s.arg(done)
                       : u"The speech service reported an error — nothing was transcribed. Try again."_s;
        case StreamProblem::cutShort:
            return delivered ? u"The last words did not arrive in time — the text so far was %1."_s.arg(done)
                             : u"The speech service did not answer in time — nothing was transcribed."_s;
        case StreamProblem::none:
            break;
    }
    return {};
}

void DictationService::_tellUser(quint64 serial, const QString& message) {
    log(u"⚠️ Told the user: %1"_s.arg(message));
    if (onError) onError(message);
    _showErrorState(serial, message);
}

void DictationService::_showErrorState(quint64 serial, const QString& message) {
    // A newer session's capsule stays as it is.
    if (_startSerial != serial || _isStarting || _isRecording) return;
    runDetached(TextInjector::showTransientErrorOverlay(message), u"showTransientErrorOverlay"_s);
}

// Toggle mode typed the settled words as they came: what is left is the rest
// of the text and the overlay.
QCoro::Task<> DictationService::_finishToggleSession(QString text, std::optional<QString> modeId,
                                                     quint64 serial, DeliveryClock clock) {
    co_await _delivery->finishTyping(serial, text, clock);
    _delivery->close(serial);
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
    _sessionProfile.reset();
    _isRecording = false;
}

// Ends the audio and waits for the last words; the client is left empty.
QCoro::Task<QString> DictationService::_finishStream(std::shared_ptr<TranscriptionService> transcription) {
    QString text;
    if (transcription) {
        co_await transcription->stop();
        text = transcription->text();
        transcription->clear();
    }
    co_return text;
}

// After a failed start nothing of the session is delivered.
QCoro::Task<> DictationService::_teardownAfterFailure() {
    const quint64 serial = _startSerial;
    std::shared_ptr<TranscriptionService> transcription = _transcription;
    _endSessionState();
    _resumeMedia(serial);
    _delivery->forgetTyping(serial);
    const QString discarded = co_await _finishStream(transcription);
    Q_UNUSED(discarded);
    if (_preferences->menuBarMode()) co_await TextInjector::setMenuBarRecording(false);
    co_await TextInjector::hideBorderOverlay();
    if (onRecordingStopped) onRecordingStopped();
}

QCoro::Task<> DictationService::_recoverFromFailure() {
    std::optional<QString> failure = co_await failureOf(_teardownAfterFailure());
    if (failure) log(u"⚠️ _cleanup() during recovery failed: %1"_s.arg(*failure));

    failure = co_await failureOf(TextInjector::enableHotkeyMonitor());
    if (failure) {
        log(u"⚠️ Failed to re-enable hotkey monitor: %1"_s.arg(*failure));
    } else {
        log(u"🔄 Re-enabled hotkey monitor after failure"_s);
    }
}

void DictationService::_configureTranscription() {
    if (!_transcription) return;
    _transcription->languageHints = _sessionProfile && _sessionProfile->languageHints
                                        ? *_sessionProfile->languageHints
                                        : _preferences->languageHints();
    _transcription->contextTerms = _preferences->contextTerms();
    _transcription->hideFillers = _preferences->hideFillers();
    _transcription->spokenPunctuation = _preferences->spokenPunctuation();
    _transcription->preferredInputs = microphone_choice::ids(_preferences->microphones());
    _transcription->onAmplitude = [this](double level) { _onAmplitudeUpdate(level); };
}

void DictationService::_cancelTranscriptSubscription() {
    if (_transcriptSubscription) QObject::disconnect(_transcriptSubscription);
    _transcriptSubscription = {};
}

void DictationService::_onTranscript(quint64 serial, const QString& finalText, const QString& wholeText) {
    // Late words of a session a newer one has overtaken are read at its stop.
    if (serial != _startSerial) return;
    if (_preferences->holdMode()) {
        // Shown in the preview; pasted whole after the release.
        _previewText = wholeText;
        runDetached(TextInjector::updateTranscriptPreview(wholeText), u"updateTranscriptPreview"_s);
    } else if (_isRecording) {
        _delivery->showProgress(serial, finalText, wholeText);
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
