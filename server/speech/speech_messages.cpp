#include "server/speech/speech_messages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace speech {
namespace {

// Compact output has no newlines or indentation, so each message is one line of JSON.
QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

QByteArray tokensMessage(const QStringList& words, bool isFinal, bool afterEarlierText) {
    QJsonArray tokens;
    bool spaced = afterEarlierText;
    for (const QString& word : words) {
        // Only the first word of the stream's text goes without a leading space. With
        // afterEarlierText false, ["hi","there"] gives "hi" and " there".
        tokens.append(QJsonObject{{u"text"_s, spaced ? u" "_s + word : word}, {u"is_final"_s, isFinal}});
        spaced = true;
    }
    return compact(QJsonObject{{u"tokens"_s, tokens}});
}

QByteArray finishedMessage() {
    return compact(QJsonObject{{u"tokens"_s, QJsonArray()}, {u"finished"_s, true}});
}

QByteArray errorMessage(int code, const QString& message) {
    return compact(QJsonObject{{u"error_code"_s, code}, {u"error_message"_s, message}});
}

}  // namespace speech
