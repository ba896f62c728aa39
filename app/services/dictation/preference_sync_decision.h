#pragma once

#include <QDateTime>
#include <optional>

// What to do with the language hints and vocabulary when the backend's copy
// arrives. The side with the later time stamp wins; a side without a stamp
// has never been edited.
enum class PreferenceSyncAction {
    KeepBoth,
    ApplyRemote,
    // Local data that was never stamped (older installs): stamp it now so it wins, then upload.
    StampAndPush,
    Push,
};

struct PreferenceSyncState {
    std::optional<QDateTime> localStamp;
    bool localHasData = false;
    std::optional<QDateTime> remoteStamp;
    bool remoteHasData = false;
};

PreferenceSyncAction decidePreferenceSync(const PreferenceSyncState& state);
