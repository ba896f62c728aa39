/*
 * Converts between QVariant and CBOR bytes for the bridge. A method call is the array [name,
 * arguments], a success reply is [0, result], and an error reply is [1, code, message, details].
 * Encoding always produces bytes, because types without a case of their own are sent as text.
 * Decoding returns nullopt for empty or malformed bytes, for a wrong array shape, and for any
 * nested value it cannot map, such as a map key that is not a string.
 */
#include "bridge/method_codec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QStringList>

namespace bridge::codec {
namespace {

QCborValue toCbor(const QVariant& value) {
    // Invalid and null variants both become CBOR null, which decodes back as an invalid QVariant.
    if (!value.isValid() || value.isNull()) return QCborValue(QCborValue::Null);
    switch (value.metaType().id()) {
        case QMetaType::Bool:
            return QCborValue(value.toBool());
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            // Every signed or small integer type widens to 64 bits and decodes as qlonglong, so an
            // int that is sent comes back as LongLong.
            return QCborValue(value.toLongLong());
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            return QCborValue(qint64(value.toULongLong()));
        case QMetaType::Double:
        case QMetaType::Float:
            // A float widens to double and decodes as a double.
            return QCborValue(value.toDouble());
        case QMetaType::QString:
            return QCborValue(value.toString());
        case QMetaType::QByteArray:
            return QCborValue(value.toByteArray());
        // A string list becomes a plain array, so it decodes as a QVariantList of QString rather
        // than a QStringList.
        case QMetaType::QStringList: {
            QCborArray array;
            for (const QString& item : value.toStringList()) array.append(item);
            return array;
        }
        case QMetaType::QVariantList: {
            QCborArray array;
            for (const QVariant& item : value.toList()) array.append(toCbor(item));
            return array;
        }
        case QMetaType::QVariantMap: {
            QCborMap map;
            const QVariantMap source = value.toMap();
            // QVariantMap keys are strings, so maps this side encodes always pass the string-key
            // check when decoded.
            for (auto it = source.cbegin(); it != source.cend(); ++it)
                map.insert(it.key(), toCbor(it.value()));
            return map;
        }
        // A type that QVariant cannot turn into text is sent as an empty string.
        default:
            // Anything else travels as its text form, never as a pointer.
            return QCborValue(value.toString());
    }
}

std::optional<QVariant> fromCbor(const QCborValue& value) {
    switch (value.type()) {
        case QCborValue::Null:
        case QCborValue::Undefined:
            // Null and undefined both decode to an invalid QVariant.
            return QVariant();
        case QCborValue::False:
        case QCborValue::True:
            return QVariant(value.toBool());
        case QCborValue::Integer:
            return QVariant(qlonglong(value.toInteger()));
        case QCborValue::Double:
            return QVariant(value.toDouble());
        case QCborValue::String:
            return QVariant(value.toString());
        case QCborValue::ByteArray:
            return QVariant(value.toByteArray());
        case QCborValue::Array: {
            QVariantList list;
            for (const QCborValue& item : value.toArray()) {
                auto decoded = fromCbor(item);
                // One element that cannot be decoded fails the whole value, not just that element.
                if (!decoded) return std::nullopt;
                list.append(*decoded);
            }
            return QVariant(list);
        }
        case QCborValue::Map: {
            QVariantMap map;
            const QCborMap source = value.toMap();
            for (auto it = source.cbegin(); it != source.cend(); ++it) {
                // Keys that are not strings have no QVariantMap form, so the whole map is
                // rejected.
                if (!it.key().isString()) return std::nullopt;
                auto decoded = fromCbor(it.value());
                if (!decoded) return std::nullopt;
                map.insert(it.key().toString(), *decoded);
            }
            return QVariant(map);
        }
        // Every other CBOR type, such as a tagged value, is rejected.
        default:
            return std::nullopt;
    }
}

std::optional<QCborValue> parse(const QByteArray& bytes) {
    // Empty bytes are rejected here. Callers that give empty replies a meaning check for them
    // before decoding.
    if (bytes.isEmpty()) return std::nullopt;
    QCborParserError error;
    QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError) return std::nullopt;
    return value;
}

}  // namespace

QByteArray encodeValue(const QVariant& value) {
    return toCbor(value).toCbor();
}

std::optional<QVariant> decodeValue(const QByteArray& bytes) {
    auto parsed = parse(bytes);
    if (!parsed) return std::nullopt;
    return fromCbor(*parsed);
}

QByteArray encodeMethodCall(const QString& method, const QVariant& arguments) {
    // For example, encodeMethodCall("ping", {}) produces the array ["ping", null].
    return QCborValue(QCborArray{method, toCbor(arguments)}).toCbor();
}

std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes) {
    auto parsed = parse(bytes);
    if (!parsed || !parsed->isArray()) return std::nullopt;
    const QCborArray array = parsed->toArray();
    // The call must have exactly two elements with a string name; extra elements are rejected, not
    // ignored.
    if (array.size() != 2 || !array.at(0).isString()) return std::nullopt;
    auto arguments = fromCbor(array.at(1));
    if (!arguments) return std::nullopt;
    return MethodCall{array.at(0).toString(), *arguments};
}

QByteArray encodeSuccess(const QVariant& result) {
    return QCborValue(QCborArray{0, toCbor(result)}).toCbor();
}

QByteArray encodeError(const QString& code, const QString& message, const QVariant& details) {
    return QCborValue(QCborArray{1, code, message, toCbor(details)}).toCbor();
}

std::optional<Envelope> decodeEnvelope(const QByteArray& bytes) {
    auto parsed = parse(bytes);
    if (!parsed || !parsed->isArray()) return std::nullopt;
    const QCborArray array = parsed->toArray();
    if (array.isEmpty() || !array.at(0).isInteger()) return std::nullopt;
    Envelope envelope;
    // A success reply needs exactly two elements. Only the result is set here, and the kind is
    // assigned only in the error branch.
    if (array.at(0).toInteger() == 0 && array.size() == 2) {
        auto result = fromCbor(array.at(1));
        if (!result) return std::nullopt;
        envelope.result = *result;
        return envelope;
    }
    if (array.at(0).toInteger() == 1 && array.size() == 4 && array.at(1).isString()) {
        auto details = fromCbor(array.at(3));
        if (!details) return std::nullopt;
        envelope.kind = EnvelopeKind::Error;
        envelope.errorCode = array.at(1).toString();
        // Unlike the code, the message does not have to be a string; any other value becomes an
        // empty message.
        envelope.errorMessage = array.at(2).isString() ? array.at(2).toString() : QString();
        envelope.errorDetails = *details;
        return envelope;
    }
    // Any other kind number or array length, for example [0] or [1, "E"], is rejected.
    return std::nullopt;
}

}  // namespace bridge::codec
