#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/accounts/desktop_preferences_sync_service.h"

class DictationPreferences;

// Keeps the language hints and vocabulary in step with the signed-in user's
// copy on the backend; the side with the later time stamp wins.
class PreferenceSync {
public:
    struct Sources {
        std::function<DesktopPreferencesSyncService&()> service;
        // The signed-in user, none when signed out (nothing is synced then).
        std::function<std::optional<QString>()> currentSubId;
        std::function<QDateTime()> nowUtc;
    };

    PreferenceSync(DictationPreferences& preferences, Sources sources);

    // Fetches the backend's copy and applies, uploads or keeps, as the stamps say.
    QCoro::Task<> sync();
    // After a local edit: stamps it now and uploads it.
    QCoro::Task<> localEdit();

private:
    QCoro::Task<> applyRemote(SyncedDesktopPreferences record);
    QCoro::Task<> markUpdated();
    QCoro::Task<> pushIfNeeded();

    DictationPreferences& m_preferences;
    Sources m_sources;
    // Applying the backend's copy must not upload it again.
    bool m_isApplyingRemote = false;
    // Expires with this object, so a reply that arrives afterwards is dropped.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
