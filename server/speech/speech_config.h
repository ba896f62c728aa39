#pragma once

#include <QString>
#include <QStringList>

namespace speech {

// A stream's configuration message, checked. On failure errorCode and
// errorMessage say what the client must be told; the other members are unset.
struct StreamConfig {
    int errorCode = 0;
    QString errorMessage;

    QString apiKey;
    int sampleRate = 16000;
    int channels = 1;
    QStringList languageHints;
    QStringList contextTerms;

    bool ok() const { return errorCode == 0; }
};

// Reads the first text message of a stream. bearerKey is the key of the
// upgrade request's "Authorization: Bearer" header, empty when there was none;
// it may stand in for "api_key" but must not contradict it.
StreamConfig parseStreamConfig(const QString& text, const QString& bearerKey);

// True for "en" and its regional forms ("en-US", "en_GB").
bool isEnglishHint(const QString& hint);

}  // namespace speech
