#include "app/services/dictation/settled_text.h"

namespace settled {

QString settledPrefix(const QString& finalText) {
    qsizetype end = finalText.size();
    for (int word = 0; word < 2; ++word) {
        while (end > 0 && finalText[end - 1].isSpace()) --end;
        while (end > 0 && !finalText[end - 1].isSpace()) --end;
    }
    while (end > 0 && finalText[end - 1].isSpace()) --end;
    return finalText.left(end);
}

QString untypedTail(const QString& wholeText, const QString& typed) {
    if (!wholeText.startsWith(typed)) return wholeText.trimmed();
    return wholeText.mid(typed.size()).trimmed();
}

}  // namespace settled
