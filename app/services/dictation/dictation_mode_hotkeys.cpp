// DictationService: the active post-processing mode, mode hotkeys and the
// hand-over of a finished mode-bound dictation.

#include <QJsonDocument>
#include <QJsonObject>

#include "app/platform/secure_store.h"
#include "app/services/dictation/dictation_preference_keys.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/dictation_service_internal.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/modes/post_process_runner.h"
#include "app/utils/async.h"
#include "app/utils/hotkey_notation.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

// Stores the values as JSON strings keyed by mode id; _loadModeHotkeyOverrides reads this form
// back.
QString overridesJson(const QHash<QString, QString>& overrides) {
    QJsonObject object;
    for (auto it = overrides.cbegin(); it != overrides.cend(); ++it) object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace

// None when no mode is active, or when the stored id is no longer in the catalogue.
std::optional<PostProcessMode> DictationService::activeMode() const {
    if (!_activeModeId) return std::nullopt;
    return modes().findById(*_activeModeId);
}

QCoro::Task<> DictationService::setActiveMode(std::optional<QString> modeId) {
    // An empty id is treated like none, so the stored value is deleted rather than saved as empty
    // text.
    if (modeId && modeId->isEmpty()) modeId.reset();
    _activeModeId = modeId;
    log(u"🪄 post-process: active mode set to %1"_s.arg(modeId.value_or(u"(none)"_s)));
    // Not one await over a conditional of two tasks: with g++ 12 that crashed in the task's destructor.
    std::optional<QString> failure;
    // A persist failure is only logged; the in-memory mode and the change callback still apply.
    if (modeId) {
        failure = co_await failureOf(_writeSecureValue(dictation_keys::activeMode, *modeId));
    } else {
        failure = co_await failureOf(_deleteSecureValue(dictation_keys::activeMode));
    }
    if (failure) log(u"⚠️ post-process: persist active mode failed: %1"_s.arg(*failure));
    if (onActiveModeChanged) onActiveModeChanged();
}

QCoro::Task<> DictationService::_loadActiveMode() {
    std::optional<QString> failure;
    try {
        const std::optional<QString> stored = co_await storage().read(dictation_keys::activeMode);
        // When nothing is stored, the current active mode is kept and the callback does not fire.
        if (!stored || stored->isEmpty()) {
            log(u"🪄 post-process: no active mode saved"_s);
            co_return;
        }
        _activeModeId = stored;
        log(u"🪄 post-process: restored active mode %1"_s.arg(*stored));
        if (onActiveModeChanged) onActiveModeChanged();
    } catch (const std::exception& e) {
        // A read failure is only logged, and the service carries on without a restored mode.
        failure = errorText(e);
    }
    if (failure) log(u"⚠️ post-process: load active mode failed: %1"_s.arg(*failure));
}

std::optional<QString> DictationService::hotkeyOverrideFor(const QString& modeId) const {
    const auto it = _modeHotkeyOverrides.constFind(modeId);
    if (it == _modeHotkeyOverrides.cend()) return std::nullopt;
    return it.value();
}

QString DictationService::effectiveHotkeyFor(const PostProcessMode& mode) const {
    const std::optional<QString> override = hotkeyOverrideFor(mode.id);
    // A blank override counts as none, so the mode's default applies. setModeHotkeyOverride never
    // stores a blank one, but loaded data can hold any text.
    if (override && !override->trimmed().isEmpty()) return *override;
    return mode.defaultHotkey;
}

QCoro::Task<> DictationService::setModeHotkeyOverride(QString modeId, std::optional<QString> combination) {
    // Overrides are stored trimmed; a null or blank combination removes the override.
    if (combination && !combination->trimmed().isEmpty()) {
        _modeHotkeyOverrides.insert(modeId, combination->trimmed());
    } else {
        _modeHotkeyOverrides.remove(modeId);  // back to the mode's default hotkey
    }
    // Persists first, then re-registers, then notifies. Each step logs its own failure, and a
    // failure does not stop the next step.
    co_await _persistModeHotkeyOverrides();
    co_await _syncModeHotkeys();
    if (onActiveModeChanged) onActiveModeChanged();
}

std::optional<QString> DictationService::hotkeyConflictModeName(
    const QString& combination, const std::optional<QString>& excludeModeId) const {
    // Compares trimmed, lower-cased effective hotkeys, so "Ctrl+Alt+D" conflicts with another
    // mode's " ctrl+alt+d". excludeModeId skips that one mode, and the first match in catalogue
    // order is the name returned.
    const QString wanted = combination.trimmed().toLower();
    if (wanted.isEmpty()) return std::nullopt;
    for (const PostProcessMode& mode : modes().modes()) {
        if (excludeModeId && mode.id == *excludeModeId) continue;
        const QString effective = effectiveHotkeyFor(mode).trimmed().toLower();
        if (effective.isEmpty()) continue;
        if (effective == wanted) return mode.name;
    }
    return std::nullopt;
}

QCoro::Task<> DictationService::_loadModeHotkeyOverrides() {
    std::optional<QString> failure;
    try {
        const std::optional<QString> stored = co_await storage().read(dictation_keys::modeHotkeyOverrides);
        // When nothing is stored, the current overrides stay in place.
        if (!stored || stored->isEmpty()) co_return;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        if (!document.isObject()) co_return;
        QHash<QString, QString> overrides;
        const QJsonObject object = document.object();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QJsonValue value = it.value();
            // A null value becomes the text "null", which does not parse and so disables the hotkey.
            overrides.insert(it.key(), value.isNull()     ? u"null"_s
                                       : value.isString() ? value.toString()
                                                          : value.toVariant().toString());
        }
        // The loaded set replaces the in-memory one as a whole, and only after every entry has
        // been read.
        _modeHotkeyOverrides = overrides;
        log(u"🪄 hotkey overrides loaded: %1"_s.arg(overrides.size()));
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) log(u"⚠️ load mode hotkey overrides failed: %1"_s.arg(*failure));
}

QCoro::Task<> DictationService::_persistModeHotkeyOverrides() {
    const std::optional<QString> failure = co_await failureOf(
        _writeSecureValue(dictation_keys::modeHotkeyOverrides, overridesJson(_modeHotkeyOverrides)));
    if (failure) log(u"⚠️ persist mode hotkey overrides failed: %1"_s.arg(*failure));
}

QCoro::Task<> DictationService::_syncModeHotkeys() {
    std::optional<QString> failure;
    try {
        // All mode hotkeys are cleared first and then registered again from the catalogue, so
        // removed modes and changed combinations do not linger. An exception from any await ends
        // the rest of the loop and is logged.
        co_await TextInjector::clearModeHotkeys();
        const QList<PostProcessMode> catalogue = modes().modes();
        for (const PostProcessMode& mode : catalogue) {
            const QString hotkeyText = effectiveHotkeyFor(mode);
            // Only empty text is skipped here; a default made of spaces still goes to the parser.
            if (hotkeyText.isEmpty()) {
                log(u"🪄 hotkey: skipping mode \"%1\" — no hotkey set (default=\"%2\", override=null)"_s
                        .arg(mode.name, mode.defaultHotkey));
                continue;
            }
            const std::optional<hotkey::ParsedHotkey> parsed = hotkey::parseHotkey(hotkeyText);
            if (!parsed) {
                log(u"🪄 hotkey: skipping mode \"%1\" — unparseable hotkey \"%2\""_s.arg(mode.name,
                                                                                             hotkeyText));
                continue;
            }
            co_await TextInjector::registerModeHotkey(mode.id, parsed->modifiers, parsed->key);
            // This form is for the log only: modifiers [ctrl, alt] with key d give "ctrl+alt+d",
            // and a hotkey with modifiers only has no key part.
            const QString keys =
                parsed->modifiers.join(u'+') + (parsed->key ? u"+"_s + *parsed->key : QString());
            log(u"🪄 hotkey: registered \"%1\" → %2 (%3)"_s.arg(mode.name, hotkeyText, keys));
        }
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) log(u"⚠️ _syncModeHotkeys failed: %1"_s.arg(*failure));
}

// An unknown id is logged and dropped, leaving the session mode and the dictation state untouched.
void DictationService::_onModeHotkeyPressed(const QString& modeId) {
    log(u"🪄 mode hotkey pressed: %1"_s.arg(modeId));
    const std::optional<PostProcessMode> mode = modes().findById(modeId);
    if (!mode) {
        log(u"⚠️ mode hotkey: unknown modeId %1 — ignoring"_s.arg(modeId));
        return;
    }
    // Set before start or toggle runs, so the id is already in place when they do.
    _sessionModeId = modeId;
    _announceModeBoundDictation(*mode);
    // In hold mode the press starts and the release stops; otherwise each press toggles.
    if (_holdMode) {
        runDetached(start(), u"start"_s);
    } else {
        toggle();
    }
}

void DictationService::_onModeHotkeyReleased(const QString& modeId) {
    log(u"🪄 mode hotkey released: %1"_s.arg(modeId));
    if (!_holdMode) return;
    if (_isRecording) {
        runDetached(stop(), u"stop"_s);
    } else if (_isStarting) {
        // A release during start-up is recorded in _pendingStop instead of calling stop.
        _pendingStop = true;
    }
}

void DictationService::_announceModeBoundDictation(const PostProcessMode& mode) {
    // Both host calls run detached, so the hotkey handler does not wait for them.
    runDetached(TextInjector::setSuppressAutoInject(true), u"setSuppressAutoInject"_s);
    runDetached(TextInjector::setOverlayStyle(mode.colorHex, mode.displayLabel), u"setOverlayStyle"_s);
}

PostProcessRunner& DictationService::postProcessRunner() const {
    return _setup.postProcessRunner ? *_setup.postProcessRunner : PostProcessRunner::instance();
}

// Runs detached from the session with its own copies of the three values, so
// a new dictation may start meanwhile. The host keeps its overlay in the
// processing state until the final text has been typed.
QCoro::Task<> DictationService::_runPostProcess(QString modeId, QString subId, QString transcript,
                                                quint64 session, DeliveryClock clock) {
    log(u"🪄 post-process: sending %1 chars to mode=%2"_s.arg(transcript.size()).arg(modeId));
    std::optional<PostProcessResult> result;
    std::optional<QString> failure;
    try {
        // A PostProcessException keeps its own text; any other exception is wrapped in one, so
        // both kinds of failure read alike in the log and in the error notice.
        result = co_await postProcessRunner().run(modeId, subId, transcript);
    } catch (const PostProcessException& e) {
        failure = e.toString();
    } catch (const std::exception& e) {
        failure = PostProcessException(errorText(e)).toString();
    }

    std::exception_ptr callbackFailure;
    // Three outcomes, and each one types something: the rewrite, the raw transcript after an empty
    // rewrite, or the raw transcript after a failure.
    if (result && !result->output.isEmpty()) {
        // Creating the task already starts the injection, so the latency line logged before
        // awaiting it measures up to the hand-over, not the typing.
        QCoro::Task<> typed = TextInjector::injectText(result->output);
        log(clock.handedToHostLine(u"rewritten"_s));
        co_await std::move(typed);
        // The server latency shows "?" when the backend reported none.
        const QString server = result->latencyMs ? QString::number(*result->latencyMs) : u"?"_s;
        log(u"✅ post-process: injected %1 chars (server %2ms, total %3ms)"_s.arg(result->output.size())
                .arg(server)
                .arg(result->totalMs));
        // Auto-enter follows only the two typed successes; the failure path does not call it.
        co_await _maybeInjectEnter();
    } else if (result) {
        log(u"⚠️ post-process: backend returned empty output — injecting raw transcript as fallback"_s);
        QCoro::Task<> typed = TextInjector::injectText(transcript);
        log(clock.handedToHostLine(u"raw after an empty rewrite"_s));
        co_await std::move(typed);
        co_await _maybeInjectEnter();
    } else {
        log(u"❌ post-process: failed (%1) — injecting raw transcript as fallback"_s.arg(*failure));
        QCoro::Task<> typed = TextInjector::injectText(transcript);
        log(clock.handedToHostLine(u"raw after a failed rewrite"_s));
        co_await std::move(typed);
        // An exception from onError is held until the overlay is restored and then rethrown, so a
        // failing callback cannot leave the overlay in the processing state.
        try {
            if (onError)
                onError(
                    u"Post-process failed: %1\nThe original dictation was typed instead."_s.arg(*failure));
        } catch (...) {
            callbackFailure = std::current_exception();
        }
    }

    // A newer dictation started meanwhile keeps its overlay, suppression and own rewrite.
    co_await _restoreOverlay(session);
    if (callbackFailure) std::rethrow_exception(callbackFailure);
}
