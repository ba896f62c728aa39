#include "app/services/dictation/preference_sync_decision.h"

PreferenceSyncAction decidePreferenceSync(const PreferenceSyncState& state) {
    const std::optional<QDateTime>& local = state.localStamp;
    const std::optional<QDateTime>& remote = state.remoteStamp;
    if (remote && (!local || *remote > *local)) return PreferenceSyncAction::ApplyRemote;
    if (!local && state.localHasData) return PreferenceSyncAction::StampAndPush;
    if (local && (!remote || *local > *remote)) return PreferenceSyncAction::Push;
    // Neither side was ever stamped and only the backend has data: take it rather than lose it.
    if (!local && !remote && !state.localHasData && state.remoteHasData)
        return PreferenceSyncAction::ApplyRemote;
    return PreferenceSyncAction::KeepBoth;
}
