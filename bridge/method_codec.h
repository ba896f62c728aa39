#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>

// The standard method codec carried as CBOR. Values are null (an invalid
// QVariant), bool, integers, doubles, strings, byte arrays, lists and
// string-keyed maps, nested freely.
namespace bridge::codec {

struct MethodCall {
    QString method;
    QVariant arguments;
};

enum class EnvelopeKind { Success, Error };

struct Envelope {
    EnvelopeKind kind = EnvelopeKind::Success;
    QVariant result;  // Success
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;
};

QByteArray encodeMethodCall(const QString& method, const QVariant& arguments);
std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes);

QByteArray encodeSuccess(const QVariant& result);
QByteArray encodeError(const QString& code, const QString& message, const QVariant& details = {});
// An empty reply means "not implemented"; callers test for that first.
std::optional<Envelope> decodeEnvelope(const QByteArray& bytes);

// Exposed for tests: a value alone, without a call or envelope around it.
QByteArray encodeValue(const QVariant& value);
std::optional<QVariant> decodeValue(const QByteArray& bytes);

}  // namespace bridge::codec
