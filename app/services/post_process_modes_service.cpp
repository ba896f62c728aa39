/*
 * Holds the post-processing mode catalogue in _modes, filled once from a JSON array cached in the
 * secure store. hydrateFromCache() parses the cache and hands the list to _setModes(), which
 * replaces _modes at once and emits modesStream on a later event-loop turn. refresh() returns a
 * copy of _modes. PostProcessMode converts to and from a flat JSON object of six text members.
 */
#include "app/services/post_process_modes_service.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include "app/platform/secure_store.h"

using namespace Qt::StringLiterals;

namespace {

// Missing or null gives an empty string; a number or a bool is converted through QVariant, so 3
// reads as "3" and true as "true".
QString textMember(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) return QString();
    if (value.isString()) return value.toString();
    return value.toVariant().toString();
}

}  // namespace

QJsonObject PostProcessMode::toJson() const {
    QJsonObject json;
    json.insert(u"id"_s, id);
    json.insert(u"name"_s, name);
    json.insert(u"displayLabel"_s, displayLabel);
    json.insert(u"colorHex"_s, colorHex);
    json.insert(u"defaultHotkey"_s, defaultHotkey);
    json.insert(u"targetLanguage"_s, targetLanguage);
    return json;
}

PostProcessMode PostProcessMode::fromJson(const QJsonObject& json) {
    return PostProcessMode{textMember(json, u"id"_s),
                           textMember(json, u"name"_s),
                           textMember(json, u"displayLabel"_s),
                           textMember(json, u"colorHex"_s),
                           textMember(json, u"defaultHotkey"_s),
                           textMember(json, u"targetLanguage"_s)};
}

QString PostProcessMode::toString() const {
    return u"PostProcessMode(id: %1, name: %2, hotkey: %3)"_s.arg(id, name, defaultHotkey);
}

// A function-local static with no store given, so it uses SecureStore::shared().
PostProcessModesService& PostProcessModesService::instance() {
    static PostProcessModesService service;
    return service;
}

PostProcessModesService::PostProcessModesService(SecureStore* storage, QObject* parent)
    : QObject(parent), _storage(storage) {}

// Looked up on each call when no store was given.
SecureStore& PostProcessModesService::storage() const {
    return _storage ? *_storage : SecureStore::shared();
}

// A linear scan returning a copy; with duplicate ids the earliest wins.
std::optional<PostProcessMode> PostProcessModesService::findById(const QString& id) const {
    for (const PostProcessMode& mode : _modes) {
        if (mode.id == id) return mode;
    }
    return std::nullopt;
}

void PostProcessModesService::_setModes(QList<PostProcessMode> modes) {
    _modes = modes;
    // Listeners hear of the change in a later turn of the event loop.
    QTimer::singleShot(0, this, [this, modes] { emit modesStream(modes); });
}

QCoro::Task<> PostProcessModesService::hydrateFromCache() {
    if (_hydrated) co_return;
    // Set before the first await, so a second call made while the read is pending returns at once
    // instead of reading again.
    _hydrated = true;  // a failed read is not retried
    try {
        const std::optional<QString> cached = co_await storage().read(cacheKey);
        if (!cached || cached->isEmpty()) {
            qDebug().noquote() << u"🎛️ post-process modes: no cache yet"_s;
            co_return;
        }
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(cached->toUtf8(), &error);
        // A parse error is thrown only to reach the catch below and be logged; _modes stays
        // unchanged.
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        // A valid JSON value that is not an array leaves the catalogue unchanged without a log
        // line; non-object elements are skipped.
        if (!document.isArray()) co_return;
        QList<PostProcessMode> modes;
        for (const QJsonValue& value : document.array()) {
            if (value.isObject()) modes.append(PostProcessMode::fromJson(value.toObject()));
        }
        _setModes(modes);
        qDebug().noquote() << u"🎛️ post-process modes: hydrated %1 from cache"_s.arg(modes.size());
    } catch (const std::exception& e) {
        qWarning().noquote() << u"⚠️ post-process modes: cache hydrate failed: %1"_s.arg(
            QString::fromUtf8(e.what()));
    }
}

QCoro::Task<QList<PostProcessMode>> PostProcessModesService::refresh() {
    // The backend catalogue request is not wired up yet: the cached list stays in force.
    // A copy: QCoro moves a co_returned lvalue, which would empty the catalogue.
    co_return QList<PostProcessMode>(_modes);
}
