#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/services/network/backend_http_client.h"

// A billing reply the app cannot read (wrong member type, not an object ...).
class BillingDataError : public std::runtime_error {
public:
    explicit BillingDataError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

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

    // Reads the reply's "subData": missing or null members take the defaults,
    // a member of another JSON type throws BillingDataError.
    static BillingData fromJson(const QJsonObject& subData);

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

// What a BillingService works with; empty members take the product's defaults.
struct BillingServiceSetup {
    std::unique_ptr<BoundedHttpClient> httpClient;  // default: the backend's bounded client
    std::optional<QString> baseUrl;                 // default: the configured backend
    std::function<QDateTime()> clock;               // default: the current local time
    std::function<bool(const QUrl&)> urlOpener;     // default: the desktop's browser
    qint64 throttleMs = 10000;
};

// Plan and quota of the signed-in user; keeps the last good answer for the rest of the app.
class BillingService {
public:
    static BillingService& instance();

    BillingService();
    explicit BillingService(BillingServiceSetup setup);
    virtual ~BillingService();
    BillingService(const BillingService&) = delete;
    BillingService& operator=(const BillingService&) = delete;

    // The last good answer, or none before the first one.
    std::optional<BillingData> cachedData() const { return _cachedData; }
    void setCachedData(std::optional<BillingData> data) { _cachedData = std::move(data); }

    // Never fails: answers the cached data when no newer answer can be had.
    // Within 10 s of a successful fetch the cache is answered without a request.
    virtual QCoro::Task<std::optional<BillingData>> fetchBillingData(QString subid);

    // Opens the backend's billing page in the user's browser.
    QCoro::Task<> openBillingPortal();

private:
    QUrl _url(const QString& path) const;
    QDateTime _now() const;

    std::unique_ptr<BoundedHttpClient> _httpClient;
    std::optional<QString> _baseUrl;
    std::function<QDateTime()> _clock;
    std::function<bool(const QUrl&)> _urlOpener;
    qint64 _throttleMs = 10000;
    std::optional<BillingData> _cachedData;
    std::optional<QDateTime> _lastFetchAt;
};
