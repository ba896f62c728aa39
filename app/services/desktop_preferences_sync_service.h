#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// The preferences that follow the user between machines.
struct SyncedDesktopPreferences {
    QStringList languageHints;
    QStringList contextTerms;
    std::optional<QDateTime> updatedAt;  // UTC

    QJsonObject toJson(const QString& subid) const;
    static SyncedDesktopPreferences fromJson(const QJsonObject& json);
};

// The backend requests of the desktop preference sync; the session controller decides
// which side wins.
class DesktopPreferencesSyncService {
public:
    static DesktopPreferencesSyncService& instance();

    DesktopPreferencesSyncService() = default;
    virtual ~DesktopPreferencesSyncService() = default;
    DesktopPreferencesSyncService(const DesktopPreferencesSyncService&) = delete;
    DesktopPreferencesSyncService& operator=(const DesktopPreferencesSyncService&) = delete;

    // The backend's record, or none when the request failed.
    virtual QCoro::Task<std::optional<SyncedDesktopPreferences>> fetchPreferences(QString subid);
    // The record as the backend stored it, or none when the request failed.
    virtual QCoro::Task<std::optional<SyncedDesktopPreferences>> savePreferences(
        QString subid, SyncedDesktopPreferences preferences);
};
