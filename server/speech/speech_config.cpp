/*
 * Validates a stream's first JSON text message into a StreamConfig. It stops at the first problem
 * and returns a failure carrying the code and message for the client: 400 for malformed or
 * unsupported fields, 401 for a missing or conflicting key. The checks run in a fixed order (key,
 * model, format, rate, channels, flags, hints, context), so a message with several faults reports
 * the earliest one. Every language hint must be an English form. Model, flags and context are only
 * type-checked; context terms are copied.
 */
#include "server/speech/speech_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <cmath>

using namespace Qt::StringLiterals;

namespace speech {
namespace {

// The other members keep their defaults.
StreamConfig failure(int code, const QString& message) {
    StreamConfig config;
    config.errorCode = code;
    config.errorMessage = message;
    return config;
}

bool isStringArray(const QJsonValue& value) {
    if (!value.isArray()) return false;
    for (const QJsonValue& entry : value.toArray()) {
        if (!entry.isString()) return false;
    }
    return true;
}

QStringList strings(const QJsonValue& value) {
    QStringList list;
    // A non-string entry would become an empty string, so callers check isStringArray first.
    for (const QJsonValue& entry : value.toArray()) list << entry.toString();
    return list;
}

// An integral JSON number within [low, high].
bool isIntegerIn(const QJsonValue& value, double low, double high) {
    // Non-numbers and fractions are rejected, so 44100.5 and the string "16000" both fail. Since
    // JSON numbers are read as doubles, 16000.0 passes.
    if (!value.isDouble()) return false;
    const double number = value.toDouble();
    return std::floor(number) == number && number >= low && number <= high;
}

}  // namespace

bool isEnglishHint(const QString& hint) {
    // The pattern matches "en" alone or followed by dash- or underscore-separated alphanumeric
    // parts, in any case, after trimming. " EN-us " passes, while "eng" and "en-" fail. The
    // expression is static, so it is compiled once.
    static const QRegularExpression english(u"^en([-_][A-Za-z0-9]+)*$"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    return english.match(hint.trimmed()).hasMatch();
}

StreamConfig parseStreamConfig(const QString& text, const QString& bearerKey) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Invalid JSON and a top-level array are both rejected here.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return failure(400, u"The configuration message is not a JSON object"_s);
    const QJsonObject object = document.object();

    StreamConfig config;
    const QJsonValue key = object.value(u"api_key");
    // A missing or null api_key reads as empty; any other non-string type is an error.
    if (!key.isUndefined() && !key.isNull() && !key.isString())
        return failure(400, u"\"api_key\" must be a string"_s);
    config.apiKey = key.toString();
    if (!bearerKey.isEmpty()) {
        // A key in both places must be the same key.
        if (!config.apiKey.isEmpty() && config.apiKey != bearerKey)
            return failure(401, u"The temporary key is invalid or has expired"_s);
        // When both keys are present they are equal. When only the header has one, the header key
        // is used.
        config.apiKey = bearerKey;
    }
    // Either source may supply the key, but at least one must.
    if (config.apiKey.isEmpty()) return failure(401, u"No temporary key was given"_s);

    const QJsonValue model = object.value(u"model");
    if (!model.isUndefined() && !model.isString()) return failure(400, u"\"model\" must be a string"_s);

    const QJsonValue format = object.value(u"audio_format");
    // A missing audio_format is not a string, so it fails here.
    if (!format.isString()) return failure(400, u"\"audio_format\" must be a string"_s);
    // Two spellings are accepted for the same format.
    if (format.toString() != u"s16le"_s && format.toString() != u"pcm_s16le"_s)
        return failure(400, u"Audio format \"%1\" is not supported; send \"s16le\""_s.arg(format.toString()));

    const QJsonValue rate = object.value(u"sample_rate");
    if (!isIntegerIn(rate, 8000, 48000))
        return failure(400, u"\"sample_rate\" must be a whole number from 8000 to 48000"_s);
    // The value is integral, so the conversion is exact.
    config.sampleRate = int(rate.toDouble());

    const QJsonValue channels = object.value(u"num_channels");
    if (!isIntegerIn(channels, 1, 2)) return failure(400, u"\"num_channels\" must be 1 or 2"_s);
    config.channels = int(channels.toDouble());

    // These flags are type-checked only; their values are not stored.
    for (const char16_t* flag : {u"enable_language_identification", u"enable_speaker_diarization"}) {
        const QJsonValue value = object.value(QStringView(flag));
        if (!value.isUndefined() && !value.isBool())
            return failure(400, u"\"%1\" must be true or false"_s.arg(QStringView(flag)));
    }

    const QJsonValue hints = object.value(u"language_hints");
    if (!hints.isUndefined() && !hints.isNull()) {
        if (!isStringArray(hints)) return failure(400, u"\"language_hints\" must be an array of strings"_s);
        config.languageHints = strings(hints);
    }
    // An empty list passes. An empty-string hint does not match the pattern and fails.
    for (const QString& hint : std::as_const(config.languageHints)) {
        if (!isEnglishHint(hint))
            return failure(
                400,
                u"Language \"%1\" is not available: this speech service recognises English only"_s.arg(hint));
    }

    const QJsonValue context = object.value(u"context");
    // Both context and context.terms are optional, and null is treated like absent.
    if (!context.isUndefined() && !context.isNull()) {
        if (!context.isObject()) return failure(400, u"\"context\" must be an object"_s);
        const QJsonValue terms = context.toObject().value(u"terms");
        if (!terms.isUndefined() && !terms.isNull()) {
            if (!isStringArray(terms))
                return failure(400, u"\"context.terms\" must be an array of strings"_s);
            config.contextTerms = strings(terms);
        }
    }
    return config;
}

}  // namespace speech
