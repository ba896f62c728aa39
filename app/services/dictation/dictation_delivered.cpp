// DictationService: what became of each dictation's text — the history, "paste last"
// and the notices about recovered dictations.

#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/mode_hotkey_bindings.h"
#include "app/services/dictation/take_store.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/history/dictation_history.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

// A history injected through _setup wins; otherwise the shared instance is used.
DictationHistory& DictationService::history() const {
    return _setup.history ? *_setup.history : DictationHistory::instance();
}

QString DictationService::pasteLastHotkey() const {
    return _modeHotkeys->pasteLastHotkey();
}

QCoro::Task<> DictationService::setPasteLastHotkey(QString combination) {
    co_await _modeHotkeys->setPasteLastHotkey(std::move(combination));
}

QCoro::Task<> DictationService::pasteLast() {
    // Copied before the await, so a delivery that lands during the paste does not change the text
    // this paste logs.
    const std::optional<QString> text = _lastDelivered;
    if (!text) {
        log(u"📋 Paste last: nothing dictated yet"_s);
        co_return;
    }
    // The window focused at the hotkey's press (none from the tray: whatever has the focus).
    const QString target = TextInjector::eventTarget();
    // _chordFor picks the chord from the application of the triggering event.
    const PasteOutcome outcome = co_await TextInjector::pasteText(
        *text, _preferences->restoreClipboard(), target, _chordFor(TextInjector::eventApplication()));
    log(u"📋 Paste last: %1 characters, %2"_s.arg(text->size())
            .arg(outcome == PasteOutcome::pasted         ? u"pasted"_s
                 : outcome == PasteOutcome::focusChanged ? u"left on the clipboard (the focus moved)"_s
                                                         : u"the clipboard was not available"_s));
}

// Read at the stop, before anything of the session goes.
void DictationService::_noteSession(quint64 serial, const std::optional<QString>& modeId,
                                    const std::shared_ptr<Take>& take) {
    SessionSummary summary;
    if (modeId) {
        const std::optional<PostProcessMode> mode = modes().findById(*modeId);
        // A mode that is no longer in the catalogue is recorded by its id.
        summary.mode = mode ? mode->name : *modeId;
    }
    // The audio length comes from the take's byte count at 32000 bytes per second, so 96000 bytes
    // give 3.0 s; with no take it is 0.
    summary.seconds = take ? double(take->bytes()) / 32000.0 : 0;
    _sessionSummaries[serial] = summary;
}

void DictationService::_recordDelivered(quint64 serial, const QString& text) {
    SessionSummary summary;
    // The summary is consumed here, so each serial is recorded once; a serial without a summary
    // gets a default-constructed one.
    if (const auto found = _sessionSummaries.find(serial); found != _sessionSummaries.end()) {
        summary = found->second;
        _sessionSummaries.erase(found);
    }
    // This is the text that pasteLast later pastes.
    _lastDelivered = text;
    HistoryEntry entry;
    entry.at = _nowUtc();
    entry.mode = summary.mode;
    entry.seconds = summary.seconds;
    entry.text = text;
    history().add(entry);
}

void DictationService::_recordRecovered(const QString& text, double seconds, const QString& mode) {
    HistoryEntry entry;
    entry.at = _nowUtc();
    entry.mode = mode;
    entry.seconds = seconds;
    entry.text = text;
    // Marked as recovered. The caller supplies the mode and the length, because this method does
    // not consult the session summaries.
    entry.recovered = true;
    history().add(entry);
}

void DictationService::_tellNotice(const QString& message) {
    log(u"📣 Told the user: %1"_s.arg(message));
    // The notice is logged even when no onNotice handler is set.
    if (onNotice) onNotice(message);
}
