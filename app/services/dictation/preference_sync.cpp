/*
 * Keeps the local language hints and context terms in step with the signed-in user's backend copy.
 * sync fetches the remote record, builds a PreferenceSyncState, and carries out the action
 * decidePreferenceSync picks. localEdit stamps the local copy and uploads it. pushIfNeeded adopts
 * the stamp the backend returns. m_isApplyingRemote blocks uploads while a remote copy is being
 * written locally.
 */
#include "app/services/dictation/preference_sync.h"

#include "app/services/dictation/dictation_log.h"
#include "app/services/dictation/dictation_preferences.h"
#include "app/services/dictation/preference_sync_decision.h"

using namespace Qt::StringLiterals;
using namespace dictation_detail;

PreferenceSync::PreferenceSync(DictationPreferences& preferences, Sources sources)
    : m_preferences(preferences), m_sources(std::move(sources)) {}

QCoro::Task<> PreferenceSync::sync() {
    const std::optional<QString> subId = m_sources.currentSubId();
    // Signed out: nothing is fetched or pushed.
    if (!subId) co_return;

    const std::weak_ptr<int> alive = m_lifetime;
    const std::optional<SyncedDesktopPreferences> remote =
        co_await m_sources.service().fetchPreferences(*subId);
    // A missing reply, or one arriving after destruction, changes nothing.
    if (alive.expired() || !remote) co_return;

    PreferenceSyncState state;
    state.localStamp = m_preferences.updatedAt();
    // Having data means at least one language hint or context term.
    state.localHasData = !m_preferences.languageHints().isEmpty() || !m_preferences.contextTerms().isEmpty();
    state.remoteStamp = remote->updatedAt;
    state.remoteHasData = !remote->languageHints.isEmpty() || !remote->contextTerms.isEmpty();

    switch (decidePreferenceSync(state)) {
        case PreferenceSyncAction::ApplyRemote:
            co_await applyRemote(*remote);
            break;
        case PreferenceSyncAction::StampAndPush:
            // Reached only when neither side has a stamp; the current time makes the local copy
            // the later one before it is uploaded.
            co_await markUpdated();
            co_await pushIfNeeded();
            break;
        case PreferenceSyncAction::Push:
            co_await pushIfNeeded();
            break;
        case PreferenceSyncAction::KeepBoth:
            break;
    }
}

QCoro::Task<> PreferenceSync::localEdit() {
    co_await markUpdated();
    co_await pushIfNeeded();
}

QCoro::Task<> PreferenceSync::markUpdated() {
    co_await m_preferences.setUpdatedAt(m_sources.nowUtc());
}

QCoro::Task<> PreferenceSync::pushIfNeeded() {
    if (m_isApplyingRemote) co_return;
    const std::optional<QString> subId = m_sources.currentSubId();
    // Nothing is uploaded while the local copy is unstamped.
    if (!subId || !m_preferences.updatedAt()) co_return;

    SyncedDesktopPreferences record;
    record.languageHints = m_preferences.languageHints();
    record.contextTerms = m_preferences.contextTerms();
    record.updatedAt = m_preferences.updatedAt();
    const std::weak_ptr<int> alive = m_lifetime;
    const std::optional<SyncedDesktopPreferences> saved =
        co_await m_sources.service().savePreferences(*subId, record);
    if (alive.expired()) co_return;
    // The stamp the backend returns replaces the local one, so both sides hold equal stamps, and
    // the next sync sees neither as later and keeps both.
    if (saved && saved->updatedAt) co_await m_preferences.setUpdatedAt(*saved->updatedAt);
}

QCoro::Task<> PreferenceSync::applyRemote(SyncedDesktopPreferences record) {
    // Set for the whole replacement, so a pushIfNeeded called meanwhile returns at once; it is
    // cleared on success and on a throw.
    m_isApplyingRemote = true;
    try {
        co_await m_preferences.replaceSynced(record.languageHints, record.contextTerms, record.updatedAt);
        log(u"🔄 Synced desktop preferences from server: languages=%1 context=%2"_s.arg(
            listText(m_preferences.languageHints()), listText(m_preferences.contextTerms())));
    } catch (...) {
        m_isApplyingRemote = false;
        throw;
    }
    m_isApplyingRemote = false;
}
