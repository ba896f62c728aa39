/*
 * Works out how much of the cleaned final transcript can be typed now without later tokens
 * changing it. It trims from the end in turn: spaces, then cleaned punctuation, then an unfinished
 * spoken command, then a last word that may still change. untypedTail gives the rest for the
 * preview.
 */
#include "app/services/dictation/settled_text.h"

#include <algorithm>
#include <array>

#include "app/utils/filler_words.h"
#include "app/utils/spoken_punctuation.h"

namespace settled {

namespace {

// Words the name corrections start from (lower case): a last word that is
// the start of one may still be rewritten when the next token arrives.
constexpr std::array<const char16_t*, 6> correctedWords{u"quill",   u"quillon", u"quilon",
                                                        u"quillen", u"kwillon", u"soniox"};

// The marks trimmed from the end when fillers are removed or spoken commands are on.
bool isCleanedPunctuation(QChar c) {
    return c == u',' || c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u':';
}

bool mayStillChange(const QString& word, bool fillersRemoved) {
    if (word.isEmpty()) return false;
    if (fillersRemoved && mayBecomeFiller(word)) return true;
    const QString lower = word.toLower();
    for (const char16_t* corrected : correctedWords) {
        // A prefix test: "quil" may still become "quillon", so it is held back, while "quillons"
        // is the start of none and settles.
        if (QString::fromUtf16(corrected).startsWith(lower)) return true;
    }
    return false;
}

}  // namespace

QString settledPrefix(const QString& finalText, bool fillersRemoved,
                      std::optional<QString> spokenCommandsLanguage) {
    qsizetype end = finalText.size();
    while (end > 0 && finalText[end - 1].isSpace()) --end;
    if (fillersRemoved || spokenCommandsLanguage) {
        while (end > 0 && (finalText[end - 1].isSpace() || isCleanedPunctuation(finalText[end - 1]))) --end;
    }
    if (spokenCommandsLanguage) {
        // min keeps end from moving forward if the returned start lies past the trimmed text.
        end = std::min(end, unfinishedSpokenCommandStart(finalText.left(end), *spokenCommandsLanguage));
        while (end > 0 && finalText[end - 1].isSpace()) --end;
    }
    qsizetype wordStart = end;
    while (wordStart > 0 && !finalText[wordStart - 1].isSpace()) --wordStart;
    // E.g. "Hello quill" with no options settles as "Hello": the word runs from 6 to 11, and the
    // space before it is trimmed too.
    if (mayStillChange(finalText.mid(wordStart, end - wordStart), fillersRemoved)) {
        end = wordStart;
        while (end > 0 && finalText[end - 1].isSpace()) --end;
    }
    return finalText.left(end);
}

QString untypedTail(const QString& wholeText, const QString& typed) {
    // When the typed text is not a prefix of the whole text, the whole text is shown, trimmed.
    if (!wholeText.startsWith(typed)) return wholeText.trimmed();
    return wholeText.mid(typed.size()).trimmed();
}

}  // namespace settled
