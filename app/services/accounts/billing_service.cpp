/*
 * Parses the backend's billing reply into BillingData, derives quota figures and display text from
 * it, and fetches it through BillingService. fetchBillingData posts the subid to the userdata
 * endpoint and checks the status, the JSON shape and subData. fromJson then reads each member
 * through the typed readers, and a good parse replaces the cache and stamps the fetch time. On a
 * non-200 status, a missing subData or any thrown std::exception, the call logs and answers the
 * previous cache, which is none before the first success. A call within the throttle window of the
 * last success answers the cache without a request. The setup can swap in the client, base URL,
 * clock and URL opener.
 */
#include "app/services/accounts/billing_service.h"

#include <QDebug>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

#include "app/services/network/backend_http_client.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;

namespace {

// A present member of the wrong type spoils the whole reply; absent or null means "use the default".
bool isAbsent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

QString typeError(const QString& key, const QString& expected) {
    // The key lands in the exception text, e.g. subData member "planID" is not a string.
    return u"subData member \"%1\" is not %2"_s.arg(key, expected);
}

// Gives none for absent or null and the text for a JSON string; a number under a string key throws
// and rejects the whole reply.
std::optional<QString> readString(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return std::nullopt;
    if (!value.isString()) throw BillingDataError(typeError(key, u"a string"_s));
    return value.toString();
}

std::optional<qint64> readInteger(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return std::nullopt;
    // JSON has one number type: accept whole numbers only.
    const double number = value.toDouble();
    if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number ||
        std::fabs(number) > 9.0e15)
        throw BillingDataError(typeError(key, u"an integer"_s));
    return qint64(number);
}

// Only JSON true or false pass; 0, 1 or "true" throw instead of being coerced.
std::optional<bool> readBool(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) return std::nullopt;
    if (!value.isBool()) throw BillingDataError(typeError(key, u"a boolean"_s));
    return value.toBool();
}

}  // namespace

// Each scalar starts from the struct default and is overwritten only when present, so an empty
// subData yields the FREE plan with a 300 s allowance and no usage. The first mistyped member
// throws out of the whole parse, so no partial result is returned.
BillingData BillingData::fromJson(const QJsonObject& subData) {
    BillingData data;
    data.planName = readString(subData, u"planName"_s).value_or(data.planName);
    data.planID = readString(subData, u"planID"_s).value_or(data.planID);
    data.maxAllowedSeconds = readInteger(subData, u"maxAllowedSeconds"_s).value_or(data.maxAllowedSeconds);
    data.currentMonthUsageSeconds =
        readInteger(subData, u"currentMonthUsageSeconds"_s).value_or(data.currentMonthUsageSeconds);
    data.hourPackRemainingSeconds =
        readInteger(subData, u"hourPackRemainingSeconds"_s).value_or(data.hourPackRemainingSeconds);
    data.isOrganizationBilling =
        readBool(subData, u"isOrganizationBilling"_s).value_or(data.isOrganizationBilling);
    data.isOrganizationOwner = readBool(subData, u"isOrganizationOwner"_s).value_or(data.isOrganizationOwner);
    // organizationName and billingMode take the optional itself, so absent or null stays none
    // rather than becoming an empty string.
    data.organizationName = readString(subData, u"organizationName"_s);
    data.organizationMemberCount =
        readInteger(subData, u"organizationMemberCount"_s).value_or(data.organizationMemberCount);
    data.billingMode = readString(subData, u"billingMode"_s);
    return data;
}

qint64 BillingData::remainingSeconds() const {
    // The upper bound is floored at 0 because std::clamp needs lo <= hi; with a limit of 0 or
    // below, the allowance part is 0 and only the hour pack counts. Example: limit 300, used 120,
    // pack 600 gives clamp(180, 0, 300) + 600 = 780; used 400 gives 0 + 600 = 600.
    const qint64 allowanceLeft = std::clamp<qint64>(maxAllowedSeconds - currentMonthUsageSeconds, 0,
                                                    std::max<qint64>(maxAllowedSeconds, 0));
    return allowanceLeft + hourPackRemainingSeconds;
}

bool BillingData::canTranscribe() const {
    // A limit of 0 or below never blocks. With limit 300, used 300 and no pack, remainingSeconds
    // is 0, so this is false; any hour pack left keeps it true.
    return !(maxAllowedSeconds > 0 && remainingSeconds() <= 0);
}

double BillingData::usagePercent() const {
    if (maxAllowedSeconds <= 0) return 0.0;
    // A fraction, not a percentage: 150 used of 300 gives 0.5, and overuse such as 450 of 300 is
    // capped at 1.0.
    return std::clamp(double(currentMonthUsageSeconds) / double(maxAllowedSeconds), 0.0, 1.0);
}

bool BillingData::isMetered() const {
    // A missing billingMode compares unequal, so only an explicit "metered" counts.
    return billingMode == QStringLiteral("metered");
}

QString BillingData::remainingFormatted() const {
    return _formatSeconds(remainingSeconds());
}
QString BillingData::usedFormatted() const {
    return _formatSeconds(currentMonthUsageSeconds);
}
QString BillingData::maxFormatted() const {
    return _formatSeconds(maxAllowedSeconds);
}

// Non-metered plans show what is left, e.g. 780 s gives "13 min remaining". Metered plans show
// use, measured against the limit only when it is positive, e.g. "2 min / 5 min used".
QString BillingData::usageDisplay() const {
    if (!isMetered()) return QStringLiteral("%1 remaining").arg(remainingFormatted());
    if (maxAllowedSeconds <= 0) return QStringLiteral("%1 used").arg(usedFormatted());
    return QStringLiteral("%1 / %2 used").arg(usedFormatted(), maxFormatted());
}

// Below an hour the value is rounded to whole minutes: 90 s is 1.5 and shows "2 min", and 3599 s
// shows "60 min" without switching units.
QString BillingData::_formatSeconds(qint64 seconds) {
    // std::round rounds halves away from zero; QString::number(…, 'f', 1) is locale-independent.
    if (seconds < 3600) return QStringLiteral("%1 min").arg(qint64(std::round(double(seconds) / 60.0)));
    // From 3600 s on, one decimal of hours: 5400 s shows "1.5 hrs".
    return QStringLiteral("%1 hrs").arg(QString::number(double(seconds) / 3600.0, 'f', 1));
}

BillingService& BillingService::instance() {
    // Function-local static: built with the default setup on the first call and shared by every
    // later caller.
    static BillingService service;
    return service;
}

BillingService::BillingService() : BillingService(BillingServiceSetup()) {}

// A null client in the setup is replaced by buildBoundedHttpClient. The other members are kept as
// given, and whether they are empty is checked at each use by _url, _now and openBillingPortal.
BillingService::BillingService(BillingServiceSetup setup)
    : _httpClient(setup.httpClient ? std::move(setup.httpClient) : buildBoundedHttpClient()),
      _baseUrl(std::move(setup.baseUrl)),
      _clock(std::move(setup.clock)),
      _urlOpener(std::move(setup.urlOpener)),
      _throttleMs(setup.throttleMs) {}

BillingService::~BillingService() = default;

QUrl BillingService::_url(const QString& path) const {
    // Base and path are joined as plain text, so a base ending in "/" would put "//" before the
    // path.
    return _baseUrl ? QUrl(*_baseUrl + path) : backendUrl(path);
}

QDateTime BillingService::_now() const {
    // An injected clock replaces local time both for the throttle check and for the fetch stamp.
    return _clock ? _clock() : QDateTime::currentDateTime();
}

QCoro::Task<std::optional<BillingData>> BillingService::fetchBillingData(QString subid) {
    // Throttling needs both a cache and a fetch stamp. Data placed with setCachedData alone
    // carries no stamp, so the next call still sends a request.
    if (_cachedData && _lastFetchAt) {
        // A clock that went back counts as recent too.
        const qint64 sinceMs = _lastFetchAt->msecsTo(_now());
        // msecsTo is negative after the clock went back, which is below any non-negative throttle.
        // With the default 10000 ms, a call 4000 ms after a success returns the cache.
        if (sinceMs < _throttleMs) {
            qInfo().noquote() << u"💳 Billing fetch throttled (last %1ms ago); returning cache"_s.arg(sinceMs);
            // A copy: QCoro moves a co_returned lvalue, which would hollow out the cache.
            co_return std::optional<BillingData>(_cachedData);
        }
    }

    // The catch only records the text; the warning and the cached answer follow the try block, so
    // every exception path ends the same way.
    std::optional<QString> failure;
    try {
        QJsonObject body;
        body.insert(u"subid"_s, subid);
        const QUrl url = _url(u"/api/users/userdata"_s);
        // An exception thrown by the client lands in the catch below and answers the cache.
        const HttpResponse response = co_await _httpClient->postJson(url, body);
        // A non-200 status logs the body and answers the old cache without touching the stamp, so
        // the next call tries again.
        if (response.status != 200) {
            qWarning().noquote() << u"❌ Billing fetch failed: %1 %2"_s.arg(response.status)
                                        .arg(QString::fromUtf8(response.body));
            co_return std::optional<BillingData>(_cachedData);
        }

        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        // Malformed JSON and a non-object root throw, which sends them down the same catch path as
        // member type errors.
        if (parseError.error != QJsonParseError::NoError)
            throw BillingDataError(u"reply is not JSON: %1"_s.arg(parseError.errorString()));
        if (!document.isObject()) throw BillingDataError(u"reply is not a JSON object"_s);

        const QJsonValue subData = document.object().value(u"subData"_s);
        // A missing or null subData is only warned about, unlike a subData of another type, which
        // throws.
        if (isAbsent(subData)) {
            qWarning().noquote() << u"❌ Billing fetch returned no subData"_s;
            co_return std::optional<BillingData>(_cachedData);
        }
        if (!subData.isObject()) throw BillingDataError(u"subData is not a JSON object"_s);

        // Parsing finishes before the cache and stamp change, so a reply that throws in fromJson
        // leaves both as they were.
        const BillingData data = BillingData::fromJson(subData.toObject());
        _cachedData = data;
        _lastFetchAt = _now();
        qInfo().noquote() << u"💳 Billing data loaded: %1 · %2"_s.arg(data.planName, data.usageDisplay());
        co_return std::optional<BillingData>(data);
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    qWarning().noquote() << u"❌ Billing fetch error: %1"_s.arg(*failure);
    // Reached only after an exception; answers the last good data, or none.
    co_return std::optional<BillingData>(_cachedData);
}

// Never throws to its caller: an opener that fails or throws is only logged.
QCoro::Task<> BillingService::openBillingPortal() {
    std::optional<QString> failure;
    try {
        const QUrl url = _url(u"/Billing"_s);
        // The injected opener and QDesktopServices::openUrl both report success as a bool, and
        // false becomes a logged failure.
        const bool opened = _urlOpener ? _urlOpener(url) : QDesktopServices::openUrl(url);
        if (!opened) failure = u"could not open %1"_s.arg(url.toString());
    } catch (const std::exception& e) {
        failure = errorText(e);
    }
    if (failure) qWarning().noquote() << u"❌ Billing portal error: %1"_s.arg(*failure);
    co_return;
}
