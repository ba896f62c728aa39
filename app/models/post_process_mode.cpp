/*
 * Converts a post-process mode to and from a JSON object with six members. Each member is read
 * leniently, so a backend value of any JSON type ends up as text.
 */
#include "app/models/post_process_mode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QVariant>

using namespace Qt::StringLiterals;

namespace {

// Turns any JSON value into text. Missing or null gives "", booleans give "true" or "false", and
// numbers go through QVariant, so 3 gives "3" and 2.5 gives "2.5". Arrays and objects become
// compact JSON, so [1,2] gives "[1,2]".
QString textMember(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) return QString();
    if (value.isString()) return value.toString();
    if (value.isBool()) return value.toBool() ? u"true"_s : u"false"_s;
    if (value.isDouble()) return value.toVariant().toString();
    // Arrays and objects in their compact JSON text.
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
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

std::optional<hotkey::ParsedHotkey> PostProcessMode::parseHotkey() const {
    // A blank or whitespace-only hotkey means none and is never handed to the parser.
    if (defaultHotkey.trimmed().isEmpty()) return std::nullopt;
    return hotkey::parseHotkey(defaultHotkey);
}
