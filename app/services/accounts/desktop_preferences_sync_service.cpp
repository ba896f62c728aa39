/*
 * Turns the synced preferences record to and from JSON and sends it to the backend's
 * desktop-preferences endpoints. fetchPreferences and savePreferences each build a body and hand
 * it to _request. _request posts the body and checks the status, the JSON shape and the envelope
 * error, then reads the "Preferences" object or answers the caller's fallback. Each failure logs
 * one warning naming the verb and comes back as none. The HTTP client is created on the first
 * request and kept for later ones.
 */
#include "app/services/accounts/desktop_preferences_sync_service.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <stdexcept>

#include "app/services/network/backend_http_client.h"

using namespace Qt::StringLiterals;

namespace {

// A non-array value gives an empty list. A non-string item becomes its QVariant text, so the
// number 42 is kept as "42" instead of being dropped.
QStringList textList(const QJsonValue& value) {
    QStringList list;
    if (!value.isArray()) return list;
    for (const QJsonValue& item : value.toArray()) {
        list.append(item.isString() ? item.toString() : item.toVariant().toString());
    }
    return list;
}

class PreferencesReplyError : public std::runtime_error {
public:
    explicit PreferencesReplyError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace

// updatedAt is sent in UTC with milliseconds, or as JSON null when the record has none.
QJsonObject SyncedDesktopPreferences::toJson(const QString& subid) const {
    QJsonObject json;
    json.insert(u"subid"_s, subid);
    json.insert(u"languageHints"_s, QJsonArray::fromStringList(languageHints));
    json.insert(u"contextTerms"_s, QJsonArray::fromStringList(contextTerms));
    json.insert(u"updatedAt"_s,
                updatedAt ? QJsonValue(updatedAt->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue());
    return json;
}

// Lenient reader that never throws: missing or mistyped lists become empty, and an absent, empty
// or unparsable updatedAt stays none.
SyncedDesktopPreferences SyncedDesktopPreferences::fromJson(const QJsonObject& json) {
    SyncedDesktopPreferences record;
    record.languageHints = textList(json.value(u"languageHints"_s));
    record.contextTerms = textList(json.value(u"contextTerms"_s));
    const QString stamp = json.value(u"updatedAt"_s).toString();
    if (!stamp.isEmpty()) {
        const QDateTime parsed = QDateTime::fromString(stamp, Qt::ISODateWithMs);
        if (parsed.isValid()) record.updatedAt = parsed.toUTC();
    }
    return record;
}

DesktopPreferencesSyncService& DesktopPreferencesSyncService::instance() {
    static DesktopPreferencesSyncService service;
    return service;
}

DesktopPreferencesSyncService::DesktopPreferencesSyncService(QString baseUrl)
    : _baseUrl(std::move(baseUrl)) {}

DesktopPreferencesSyncService::~DesktopPreferencesSyncService() = default;

BoundedHttpClient& DesktopPreferencesSyncService::_client() {
    // Built on first use so that a service nobody calls opens nothing.
    if (!_httpClient) _httpClient = buildBoundedHttpClient();
    return *_httpClient;
}

QCoro::Task<std::optional<SyncedDesktopPreferences>> DesktopPreferencesSyncService::fetchPreferences(
    QString subid) {
    QJsonObject body;
    body.insert(u"subid"_s, subid);
    // The fallback is an empty record, which is what a fetch answers when the backend has nothing
    // stored.
    co_return co_await _request(u"/api/users/desktop-preferences/get"_s, body, u"fetch"_s,
                                SyncedDesktopPreferences());
}

QCoro::Task<std::optional<SyncedDesktopPreferences>> DesktopPreferencesSyncService::savePreferences(
    QString subid, SyncedDesktopPreferences preferences) {
    const QJsonObject body = preferences.toJson(subid);
    // The sent preferences are the fallback, so a reply without a Preferences object echoes them
    // back.
    co_return co_await _request(u"/api/users/desktop-preferences/save"_s, body, u"save"_s, preferences);
}

QCoro::Task<std::optional<SyncedDesktopPreferences>> DesktopPreferencesSyncService::_request(
    QString path, QJsonObject body, QString verb, SyncedDesktopPreferences fallback) {
    std::optional<QString> failure;
    try {
        // Base and path are joined as plain text; an empty base defers to backendUrl on every
        // request.
        const QUrl url = _baseUrl.isEmpty() ? backendUrl(path) : QUrl(_baseUrl + path);
        const HttpResponse response = co_await _client().postJson(url, body);
        // A non-200 status answers none without reading the body.
        if (response.status != 200) {
            qWarning().noquote() << u"⚠️ Desktop preferences %1 failed: %2"_s.arg(verb).arg(
                response.status);
            co_return std::nullopt;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw PreferencesReplyError(u"reply is not JSON: %1"_s.arg(parseError.errorString()));
        if (!document.isObject()) throw PreferencesReplyError(u"reply is not a JSON object"_s);
        const QJsonObject reply = document.object();
        // An error reported inside a well-formed reply is logged with its text and also answers
        // none.
        if (const std::optional<QString> error = envelopeError(reply, u"Unknown error"_s)) {
            qWarning().noquote() << u"⚠️ Desktop preferences %1 error: %2"_s.arg(verb, *error);
            co_return std::nullopt;
        }
        // No stored record: a fetch sees an empty one, a save gets back what it sent.
        const QJsonValue preferences = reply.value(u"Preferences"_s);
        if (!preferences.isObject()) co_return std::optional<SyncedDesktopPreferences>(fallback);
        co_return SyncedDesktopPreferences::fromJson(preferences.toObject());
    } catch (const std::exception& e) {
        // Read as UTF-8 because the reply errors above are built from QString through toStdString.
        failure = QString::fromUtf8(e.what());
    }
    qWarning().noquote() << u"⚠️ Desktop preferences %1 exception: %2"_s.arg(verb, *failure);
    co_return std::nullopt;
}
