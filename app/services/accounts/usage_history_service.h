#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class BoundedHttpClient;

// A usage-history row or reply the app cannot read.
class UsageHistoryError : public std::runtime_error {
public:
    explicit UsageHistoryError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// One dictation as the backend recorded it.
struct UsageSession {
    QDateTime date;  // local time
    qint64 durationSeconds = 0;

    // "date": ISO 8601 date or date-time (a zone designator is converted to
    // local time, none means local time already); "durationSeconds": a JSON
    // integer, absent or null for 0. Throws UsageHistoryError otherwise.
    static UsageSession fromJson(const QJsonObject& object);
};

// The user's sessions, newest first, with the totals the usage screen draws.
class UsageHistoryData {
public:
    UsageHistoryData() = default;
    // Sorts the sessions newest first.
    explicit UsageHistoryData(QList<UsageSession> sessions);

    const QList<UsageSession>& sessions() const { return m_sessions; }
    qint64 totalSeconds() const;
    // Seconds per local calendar day ("2025-03-04"), newest day first; days
    // without sessions have no entry.
    QList<QPair<QString, qint64>> dailyUsage() const;

    static QString dayKey(const QDateTime& localTime);

private:
    QList<UsageSession> m_sessions;
};

// Fetches the signed-in user's dictation history from the backend
// (POST /api/transcripts/usage-history). Never fails to its caller: any
// failure is logged once and answered with none. Nothing is cached.
class UsageHistoryService : public QObject {
    Q_OBJECT
public:
    // The signed-in user's subject id, none when signed out.
    using SubProvider = std::function<std::optional<QString>()>;

    static UsageHistoryService& instance();

    // Tests hand in their own client; baseUrl overrides the configured backend.
    explicit UsageHistoryService(std::unique_ptr<BoundedHttpClient> httpClient,
                                 std::optional<QString> baseUrl = std::nullopt, QObject* parent = nullptr);
    ~UsageHistoryService() override;

    void setSubProvider(SubProvider provider) { m_subProvider = std::move(provider); }

    QCoro::Task<std::optional<UsageHistoryData>> fetchUsageHistory(QString subid);
    // The same for the user the sub provider names; none when nobody is signed in.
    QCoro::Task<std::optional<UsageHistoryData>> fetchUsageHistory();

private:
    UsageHistoryService();

    std::unique_ptr<BoundedHttpClient> m_httpClient;
    std::optional<QString> m_baseUrl;
    SubProvider m_subProvider;
};
