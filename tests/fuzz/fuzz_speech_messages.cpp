// Speech-service messages, one per input line, through the same text path a
// live session takes: parse, fold the tokens into the final text, clean it.
#include <QList>
#include <stdexcept>

#include "app/services/dictation/settled_text.h"
#include "app/services/dictation/transcription_service.h"
#include "tests/fuzz/fuzz_support.h"

QUILLON_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the cleaning options; the rest is the stream.
    const bool hideFillers = data[0] & 1;
    const QString language = (data[0] & 2) ? QStringLiteral("de") : QStringLiteral("en");
    const bool spokenPunctuation = data[0] & 4;
    const QList<QByteArray> lines = fuzzing::bytes(data + 1, size - 1).split('\n');

    QString finalText;
    for (const QByteArray& line : lines) {
        try {
            const transcript::SpeechMessage message = transcript::parseSpeechMessage(QString::fromUtf8(line));
            if (message.isError) continue;
            const qsizetype before = finalText.size();
            const QString interim =
                transcript::applyTokens(finalText, message.tokens, [](const QJsonObject&) {});
            (void)before;
            const QString cleaned =
                transcript::postProcess(finalText + interim, hideFillers, language, spokenPunctuation);
            settled::settledPrefix(cleaned, hideFillers,
                                   spokenPunctuation ? std::optional(language) : std::nullopt);
        } catch (const std::runtime_error&) {
            // Refused messages are logged and skipped by the session.
        }
    }
    return 0;
}
