// DictationService: a take is kept until its text is delivered, and
// transcribed again when its stream failed or the app did not live to deliver it.

#include <QFile>

#include "app/services/dictation/connection_check.h"
#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/session_gate.h"
#include "app/services/dictation/take_recovery.h"
#include "app/services/dictation/take_store.h"
#include "app/services/dictation/text_delivery.h"
#include "app/services/dictation/text_injector.h"
#include "app/services/dictation/transcription_service.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

const QString recoveredNotice = QStringLiteral("Dictation recovered — paste it with Ctrl+V");

// 16 kHz, 16-bit mono.
qint64 takeSeconds(qint64 bytes) {
    // 16000 samples of 2 bytes each is 32000 bytes per second, rounded up: 32001 bytes give 2 s
    // and 0 bytes give 0.
    return (bytes + 31999) / 32000;
}

// A ready false answer for when the service is gone, so a plan still returns a task without
// touching this.
QCoro::Task<bool> answersNothing() {
    co_return false;
}

}  // namespace

// The callback holds its own shared_ptr, so the take keeps receiving audio even after its map
// entry is released.
void DictationService::_keepTake(quint64 serial, TranscriptionService& transcription) {
    std::shared_ptr<Take> take = _takes->begin();
    _sessionTakes[serial] = take;
    transcription.onAudioCaptured = [take](const QByteArray& pcm) { take->append(pcm); };
    // The file is made on a worker: the press's checks and connection do not wait for the disk.
    Take::persistInBackground(take);
}

// Removes the entry and returns it, so only the first caller for a serial gets the take; an
// unknown serial gives null.
std::shared_ptr<Take> DictationService::_releaseTake(quint64 serial) {
    const auto found = _sessionTakes.find(serial);
    if (found == _sessionTakes.end()) return {};
    std::shared_ptr<Take> take = found->second;
    _sessionTakes.erase(found);
    return take;
}

void DictationService::_discardTake(quint64 serial) {
    if (std::shared_ptr<Take> take = _releaseTake(serial)) take->discard();
}

// Both lambdas capture this together with a weak lifetime token and check it on every call. They
// return no client or false once the service is gone. Each new client reads the preferences at
// call time, not when the plan was built.
TakeRecoveryPlan DictationService::_recoveryPlan(QString subId, qint64 reportedSeconds) {
    TakeRecoveryPlan plan;
    const std::weak_ptr<int> alive = _lifetime;
    plan.newClient = [this, alive]() -> std::shared_ptr<TranscriptionService> {
        if (!alive.lock()) return {};
        std::shared_ptr<TranscriptionService> client = _newTranscription();
        client->languageHints = _preferences->languageHints();
        client->contextTerms = _preferences->contextTerms();
        client->hideFillers = _preferences->hideFillers();
        client->spokenPunctuation = _preferences->spokenPunctuation();
        return client;
    };
    plan.reachable = [this, alive]() -> QCoro::Task<bool> {
        if (!alive.lock()) return answersNothing();
        return _serviceAnswers();
    };
    plan.pollMs = _setup.recoveryPollMs;
    plan.outageLimitMs = _setup.recoveryOutageLimitMs;
    plan.backoffMs = _setup.recoveryBackoffMs;
    plan.subId = std::move(subId);
    plan.reportedSeconds = reportedSeconds;
    return plan;
}

QCoro::Task<bool> DictationService::_serviceAnswers() {
    const ConnectionIssue issue =
        co_await checkConnectionWithin(connectivity(), _setup.connectionCheckLimitMs);
    co_return issue == ConnectionIssue::none;
}

// Without a sub id it returns before entering the stop gate. Otherwise the gate is left after a
// failed retry, or after delivery if the service is still alive.
QCoro::Task<> DictationService::_recoverTake(quint64 serial, std::shared_ptr<Take> take,
                                             std::optional<QString> delivered, QString target,
                                             DeliveryStyle style) {
    const std::optional<QString> subId = _currentSubId();
    if (!subId) co_return;  // the file stays for the next start
    _stopGate->enter();
    const std::weak_ptr<int> alive = _lifetime;
    // The failed stream reported the take's time already: the retry reports none.
    const std::optional<QString> text = co_await recoverTakeText(take->audio(), _recoveryPlan(*subId, 0));
    const std::shared_ptr<int> living = alive.lock();
    // The service was destroyed during the transcription: nothing else is touched.
    if (!living) co_return;
    if (!text) {
        log(u"❌ The take could not be transcribed again; its file stays for the next start"_s);
        _tellUser(serial,
                  u"The dictation could not be transcribed again — it is kept and will be "
                  u"tried at the next start."_s);
        _stopGate->leave();
        co_return;
    }
    // Seconds come from the byte count, so 64000 bytes gives 2.0; no mode is passed.
    co_await _deliverRecovered(serial, *text, delivered, target, double(take->bytes()) / 32000.0, QString(),
                               style);
    if (alive.lock()) {
        take->discard();
        _stopGate->leave();
    }
}

// Pasted where the dictation was meant to go when nothing happened since;
// otherwise on the clipboard, with a notice.
QCoro::Task<> DictationService::_deliverRecovered(quint64 serial, QString text,
                                                  std::optional<QString> delivered, QString target,
                                                  double seconds, QString mode, DeliveryStyle style) {
    const std::weak_ptr<int> alive = _lifetime;
    // Nothing is delivered when the retry is blank, or when it matches, after trimming, what the
    // user already received.
    if (text.trimmed().isEmpty() || (delivered && text.trimmed() == delivered->trimmed())) {
        log(u"♻️ The take's retry added nothing to what was delivered"_s);
        co_return;
    }
    // True only when no newer press has happened and nothing is recording or starting. Only then
    // is the missing tail pasted: delivered "Hello" and text "Hello world" paste " world" into the
    // target.
    const bool nothingSince = _startSerial == serial && !_isRecording && !_isStarting;
    if (nothingSince && delivered && text.startsWith(*delivered) && !target.isEmpty()) {
        const QString rest = text.mid(delivered->size());
        QString chord = style.chord;
        // A profile with no chord falls back to Control+V.
        if (chord.isEmpty()) chord = app_profiles::chordName(PasteChord::controlV);
        const PasteOutcome outcome =
            co_await TextInjector::pasteText(rest, _preferences->restoreClipboard(), target, chord);
        if (!alive.lock()) co_return;
        if (outcome == PasteOutcome::pasted) {
            log(u"♻️ Recovered dictation pasted (%1 characters)"_s.arg(rest.size()));
            _lastDelivered = text;
            _recordRecovered(text, seconds, mode);
            co_await _delivery->pressReturn(target, style.autoEnter);
            co_return;
        }
    }
    // Reached when the tail could not be pasted. History and the last-delivered text are updated
    // even when the copy fails.
    const bool copied = co_await TextInjector::copyText(text);
    if (!alive.lock()) co_return;
    if (!copied) log(u"⚠️ The recovered dictation could not be put on the clipboard"_s);
    _lastDelivered = text;
    _recordRecovered(text, seconds, mode);
    _tellNotice(recoveredNotice);
    _showErrorState(serial, recoveredNotice);
}

// Takes a killed app left behind: transcribed and offered, never typed. Each goes to the
// history; only the newest takes the clipboard, so several do not overwrite it in turn.
QCoro::Task<> DictationService::_recoverLeftovers() {
    const std::weak_ptr<int> alive = _lifetime;
    // An empty file is deleted. A missing sub id stops the loop and leaves the remaining files. A
    // failed retry keeps its file. A blank result deletes the file without adding to history.
    const QStringList paths = _takes->leftovers();
    std::optional<QString> newest;
    int recovered = 0;
    for (const QString& path : paths) {
        const QByteArray audio = TakeStore::read(path);
        if (audio.isEmpty()) {
            QFile::remove(path);
            continue;
        }
        const std::optional<QString> subId = _currentSubId();
        if (!subId) break;
        log(u"♻️ Found a dictation left by an earlier run (%1 s of audio)"_s.arg(
            takeSeconds(audio.size())));
        // Never reported: the app did not live to stop its stream.
        const std::optional<QString> text =
            co_await recoverTakeText(audio, _recoveryPlan(*subId, takeSeconds(audio.size())));
        if (!alive.lock()) co_return;
        if (!text) continue;  // tried again at the next start
        if (!text->trimmed().isEmpty()) {
            _recordRecovered(*text, double(audio.size()) / 32000.0);
            newest = *text;
            ++recovered;
            log(u"♻️ Recovered a dictation from an earlier run"_s);
        }
        QFile::remove(path);
    }
    if (!newest) co_return;
    _lastDelivered = *newest;
    const bool copied = co_await TextInjector::copyText(*newest);
    if (!alive.lock()) co_return;
    if (!copied) log(u"⚠️ The recovered dictation could not be put on the clipboard"_s);
    // The notice offers Ctrl+V only when the copy worked. With several takes it says all are in
    // History and adds the clipboard clause only on success.
    const QString where = copied ? u"paste it with Ctrl+V"_s : u"find it in History"_s;
    _tellNotice(
        recovered == 1
            ? u"A dictation from before Quillon closed was recovered — %1"_s.arg(where)
            : u"%1 dictations from before Quillon closed were recovered — all are in History%2"_s.arg(
                  QString::number(recovered), copied ? u"; the latest is on the clipboard"_s : QString()));
}
