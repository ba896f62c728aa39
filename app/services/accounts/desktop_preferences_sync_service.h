#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class BoundedHttpClient;

// The preferences that follow the user between machines.
struct SyncedDesktopPreferences {
    QStringList languageHints;
    QStringList contextTerms;
    std::optional<QDateTime> updatedAt;  // UTC

    QJsonObject toJson(const QString& subid) const;
    static SyncedDesktopPreferences fromJson(const QJsonObject& json);
};

// The backend requests of the desktop preference sync; the session controller decides
// which side wins. Failures are logged here once and come back as none.
class DesktopPreferencesSyncService {
public:
    static DesktopPreferencesSyncService& instance();

    // `baseUrl`: the backend base URL; empty takes the configured one at each request.
    explicit DesktopPreferencesSyncService(QString baseUrl = {});
    virtual ~DesktopPreferencesSyncService();
    DesktopPreferencesSyncService(const DesktopPreferencesSyncService&) = delete;
    DesktopPreferencesSyncService& operator=(const DesktopPreferencesSyncService&) = delete;

    // The backend's record (empty when it has none yet), or none when the request failed.
    virtual QCoro::Task<std::optional<SyncedDesktopPreferences>> fetchPreferences(QString subid);
    // The record as the backend stored it, or none when the request failed.
    virtual QCoro::Task<std::optional<SyncedDesktopPreferences>> savePreferences(
        QString subid, SyncedDesktopPreferences preferences);

private:
    // One request and its reply checks; `verb` is "fetch" or "save" for the log lines.
    QCoro::Task<std::optional<SyncedDesktopPreferences>> _request(QString path, QJsonObject body,
                                                                  QString verb,
                                                                  SyncedDesktopPreferences fallback);
    BoundedHttpClient& _client();

    QString _baseUrl;
    std::unique_ptr<BoundedHttpClient> _httpClient;
};
