/*
 * Converts the synced preferences to and from the backend's JSON, and holds the shared request
 * service, whose fetch and save both answer none without sending anything. toJson adds the subid
 * and writes updatedAt as UTC ISO text with milliseconds, or null when unset; fromJson reads that
 * form back.
 */
#include "app/services/desktop_preferences_sync_service.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {

// A value that is not an array, including a missing key, gives an empty list; a non-string item is
// kept as its QVariant text, so 3 becomes "3" and null becomes an empty string.
QStringList textList(const QJsonValue& value) {
    QStringList list;
    if (!value.isArray()) return list;
    for (const QJsonValue& item : value.toArray()) {
        list.append(item.isString() ? item.toString() : item.toVariant().toString());
    }
    return list;
}

}  // namespace

QJsonObject SyncedDesktopPreferences::toJson(const QString& subid) const {
    QJsonObject json;
    json.insert(u"subid"_s, subid);
    json.insert(u"languageHints"_s, QJsonArray::fromStringList(languageHints));
    json.insert(u"contextTerms"_s, QJsonArray::fromStringList(contextTerms));
    json.insert(u"updatedAt"_s,
                updatedAt ? QJsonValue(updatedAt->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue());
    return json;
}

SyncedDesktopPreferences SyncedDesktopPreferences::fromJson(const QJsonObject& json) {
    SyncedDesktopPreferences record;
    record.languageHints = textList(json.value(u"languageHints"_s));
    record.contextTerms = textList(json.value(u"contextTerms"_s));
    // A stamp that is missing, is not text or fails to parse leaves updatedAt unset rather than
    // holding an invalid QDateTime.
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

// The backend requests are not wired up yet: every request counts as failed,
// which leaves both sides unchanged.
QCoro::Task<std::optional<SyncedDesktopPreferences>> DesktopPreferencesSyncService::fetchPreferences(
    QString subid) {
    Q_UNUSED(subid);
    co_return std::nullopt;
}

QCoro::Task<std::optional<SyncedDesktopPreferences>> DesktopPreferencesSyncService::savePreferences(
    QString subid, SyncedDesktopPreferences preferences) {
    Q_UNUSED(subid);
    Q_UNUSED(preferences);
    co_return std::nullopt;
}
