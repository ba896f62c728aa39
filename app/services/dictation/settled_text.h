#pragma once

#include <QString>

namespace settled {

// The part of a cleaned final text that later tokens can no longer change:
// all but its last two words. A token may still complete the last word, and
// the clean-up joins names that span two ("Quill on"), so only words before
// those are safe to type where nothing can be taken back.
QString settledPrefix(const QString& finalText);

// What the preview shows next to typed text: the rest of the whole text.
QString untypedTail(const QString& wholeText, const QString& typed);

}  // namespace settled
