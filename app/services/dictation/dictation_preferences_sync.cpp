// DictationService: keeping language hints and vocabulary in step with the
// copy on the backend. The side with the later time stamp wins.

#include "app/services/dictation/dictation_service.h"
#include "app/services/dictation/dictation_service_internal.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

namespace {

const QString languageHintsKey = QStringLiteral("language_hints");
const QString contextTermsKey = QStringLiteral("context_terms");
const QString updatedAtKey = QStringLiteral("desktop_preferences_updated_at");

QString isoUtc(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

}  // namespace

QCoro::Task<> DictationService::_syncDesktopPreferences() {
    const std::optional<QString> subId = _currentSubId();
    if (!subId) co_return;

    const std::optional<SyncedDesktopPreferences> remote =
        co_await preferencesSync().fetchPreferences(*subId);
    if (!remote) co_return;

    const std::optional<QDateTime> local = _desktopPreferencesUpdatedAt;
    const std::optional<QDateTime> remoteStamp = remote->updatedAt;
    const bool hasLocalData = !_languageHints.isEmpty() || !_contextTerms.isEmpty();

    if (remoteStamp && (!local || *remoteStamp > *local)) {
        co_await _applyRemoteDesktopPreferences(*remote);
    } else if (!local && hasLocalData) {
        co_await _markDesktopPreferencesUpdated();
        co_await _pushDesktopPreferencesIfNeeded();
    } else if (local && (!remoteStamp || *local > *remoteStamp)) {
        co_await _pushDesktopPreferencesIfNeeded();
    } else if (!local && !remoteStamp && !hasLocalData &&
               (!remote->languageHints.isEmpty() || !remote->contextTerms.isEmpty())) {
        co_await _applyRemoteDesktopPreferences(*remote);
    }
}

QCoro::Task<> DictationService::_markDesktopPreferencesUpdated() {
    const QDateTime now = _nowUtc();
    _desktopPreferencesUpdatedAt = now;
    co_await _writeSecureValue(updatedAtKey, isoUtc(now));
}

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
        co_await _writeSecureValue(updatedAtKey, isoUtc(*saved->updatedAt));
    }
}

QCoro::Task<> DictationService::_applyRemoteDesktopPreferences(SyncedDesktopPreferences record) {
    _isApplyingRemotePreferences = true;
    try {
        _languageHints = record.languageHints;
        _contextTerms = record.contextTerms;
        _desktopPreferencesUpdatedAt =
            record.updatedAt ? std::optional<QDateTime>(record.updatedAt->toUTC()) : std::nullopt;
        co_await _writeSecureValue(languageHintsKey, _languageHints.join(u','));
        co_await _writeSecureValue(contextTermsKey, _contextTerms.join(u','));
        if (_desktopPreferencesUpdatedAt)
            co_await _writeSecureValue(updatedAtKey, isoUtc(*_desktopPreferencesUpdatedAt));
        log(u"🔄 Synced desktop preferences from server: languages=%1 context=%2"_s.arg(
            listText(_languageHints), listText(_contextTerms)));
    } catch (...) {
        _isApplyingRemotePreferences = false;
        throw;
    }
    _isApplyingRemotePreferences = false;
}
