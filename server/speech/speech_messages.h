#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The text frames the speech endpoint sends, as compact JSON.
namespace speech {

// {"tokens":[{"text":…,"is_final":…},…]}: one token per word. Clients append
// final token texts as they come, so every word carries the space before it
// except the very first word of the stream (afterEarlierText false).
QByteArray tokensMessage(const QStringList& words, bool isFinal, bool afterEarlierText);

// {"tokens":[],"finished":true}: the last message of a stream.
QByteArray finishedMessage();

// {"error_code":code,"error_message":message}
QByteArray errorMessage(int code, const QString& message);

}  // namespace speech
