// DictationService: keeping language hints and vocabulary in step with the
// copy on the backend. The side with the later time stamp wins.

#include "app/services/dictation/dictation_preference_keys.h"
#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/dictation_service_internal.h"
#include "app/services/dictation/preference_sync_decision.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

// Same formatting as the preferences file: UTC, ISO with milliseconds.
QString isoUtc(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace

// Does nothing without a sub id or a fetched record. Otherwise it gives decidePreferenceSync both
// stamps and whether either side holds any hints or terms, and carries out the action it returns.
QCoro::Task<> DictationService::_syncDesktopPreferences() {
    const std::optional<QString> subId = _currentSubId();
    if (!subId) co_return;

    const std::optional<SyncedDesktopPreferences> remote =
        co_await preferencesSync().fetchPreferences(*subId);
    if (!remote) co_return;

    PreferenceSyncState state;
    state.localStamp = _desktopPreferencesUpdatedAt;
    state.localHasData = !_languageHints.isEmpty() || !_contextTerms.isEmpty();
    state.remoteStamp = remote->updatedAt;
    state.remoteHasData = !remote->languageHints.isEmpty() || !remote->contextTerms.isEmpty();

    switch (decidePreferenceSync(state)) {
        case PreferenceSyncAction::ApplyRemote:
            co_await _applyRemoteDesktopPreferences(*remote);
            break;
        // The stamp must be set first: the push returns early when there is no local stamp.
        case PreferenceSyncAction::StampAndPush:
            co_await _markDesktopPreferencesUpdated();
            co_await _pushDesktopPreferencesIfNeeded();
            break;
        case PreferenceSyncAction::Push:
            co_await _pushDesktopPreferencesIfNeeded();
            break;
        case PreferenceSyncAction::KeepBoth:
            break;
    }
}

QCoro::Task<> DictationService::_markDesktopPreferencesUpdated() {
    const QDateTime now = _nowUtc();
    _desktopPreferencesUpdatedAt = now;
    co_await _writeSecureValue(dictation_keys::updatedAt, isoUtc(now));
}

// Returns early while a remote record is being applied, so those writes are not sent back. The
// stamp the server returns replaces the local one, so both sides end up holding the same stamp.
QCoro::Task<> DictationService::_pushDesktopPreferencesIfNeeded() {
    if (_isApplyingRemotePreferences) co_return;
    const std::optional<QString> subId = _currentSubId();
    if (!subId || !_desktopPreferencesUpdatedAt) co_return;

    SyncedDesktopPreferences record;
    record.languageHints = _languageHints;
    record.contextTerms = _contextTerms;
    record.updatedAt = _desktopPreferencesUpdatedAt;
    const std::optional<SyncedDesktopPreferences> saved =
        co_await preferencesSync().savePreferences(*subId, record);
    if (saved && saved->updatedAt) {
        _desktopPreferencesUpdatedAt = saved->updatedAt->toUTC();
        co_await _writeSecureValue(dictation_keys::updatedAt, isoUtc(*saved->updatedAt));
    }
}

QCoro::Task<> DictationService::_applyRemoteDesktopPreferences(SyncedDesktopPreferences record) {
    // The flag is cleared on both exits; the catch rethrows after clearing it, so a failed write
    // does not keep later pushes blocked.
    _isApplyingRemotePreferences = true;
    try {
        _languageHints = record.languageHints;
        _contextTerms = record.contextTerms;
        _desktopPreferencesUpdatedAt =
            record.updatedAt ? std::optional<QDateTime>(record.updatedAt->toUTC()) : std::nullopt;
        co_await _writeSecureValue(dictation_keys::languageHints, _languageHints.join(u','));
        co_await _writeSecureValue(dictation_keys::contextTerms, _contextTerms.join(u','));
        // Written only when the record carries a stamp; otherwise the stored stamp text stays as
        // it was.
        if (_desktopPreferencesUpdatedAt)
            co_await _writeSecureValue(dictation_keys::updatedAt, isoUtc(*_desktopPreferencesUpdatedAt));
        log(u"🔄 Synced desktop preferences from server: languages=%1 context=%2"_s.arg(
            listText(_languageHints), listText(_contextTerms)));
    } catch (...) {
        _isApplyingRemotePreferences = false;
        throw;
    }
    _isApplyingRemotePreferences = false;
}
