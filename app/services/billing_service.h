#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// The user's plan and dictation-time quota, as the backend reports it (seconds throughout).
struct BillingData {
    QString planName = QStringLiteral("FREE");
    QString planID;
    qint64 maxAllowedSeconds = 300;
    qint64 currentMonthUsageSeconds = 0;
    qint64 hourPackRemainingSeconds = 0;
    bool isOrganizationBilling = false;
    bool isOrganizationOwner = false;
    std::optional<QString> organizationName;
    qint64 organizationMemberCount = 0;
    std::optional<QString> billingMode;

    // Allowance left this month (never below 0) plus bought hours.
    qint64 remainingSeconds() const;
    // False only when there is a monthly limit and nothing is left.
    bool canTranscribe() const;
    // Used fraction of the allowance, 0 … 1 (0 without a monthly limit).
    double usagePercent() const;
    bool isMetered() const;
    QString remainingFormatted() const;
    QString usedFormatted() const;
    QString maxFormatted() const;
    QString usageDisplay() const;

    // "12 min" below an hour, "1.5 hrs" from an hour on.
    static QString _formatSeconds(qint64 seconds);
};

// Plan and quota of the signed-in user; keeps the last good answer for the rest of the app.
class BillingService {
public:
    static BillingService& instance();

    BillingService() = default;
    virtual ~BillingService() = default;
    BillingService(const BillingService&) = delete;
    BillingService& operator=(const BillingService&) = delete;

    // The last good answer, or none before the first one.
    std::optional<BillingData> cachedData() const { return _cachedData; }
    void setCachedData(std::optional<BillingData> data) { _cachedData = std::move(data); }

    // Never fails: answers the cached data when no newer answer can be had.
    virtual QCoro::Task<std::optional<BillingData>> fetchBillingData(QString subid);

private:
    std::optional<BillingData> _cachedData;
};
