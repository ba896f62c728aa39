#pragma once

#include <QString>
#include <optional>

namespace settled {

// The part of a cleaned final text that later final tokens can no longer
// change. Final tokens only ever append, but the clean-up reads the whole
// text: a last word that could still grow into a misspelt name ("Quill" +
// "on") stays back, and with fillers removed so do a last word that is or may
// become a filler, and trailing punctuation (the clean-up merges it). With
// spoken punctuation (in `spokenCommandsLanguage`), words at the end that may
// still become a command ("new", "full st") stay back too, and so do the marks
// and breaks at the end (the next word may be the rest of the last word).
QString settledPrefix(const QString& finalText, bool fillersRemoved,
                      std::optional<QString> spokenCommandsLanguage = std::nullopt);

// What the preview shows next to typed text: the rest of the whole text.
QString untypedTail(const QString& wholeText, const QString& typed);

}  // namespace settled
