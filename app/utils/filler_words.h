#pragma once

#include <QString>

// Removes hesitation words ("uh", "um", "hmm", and a few per language) from a
// transcript, repairs the punctuation and spacing they leave behind and
// capitalises the letter that starts a sentence after a removed filler.
//
// `languageCode` is the user's first language hint ("" when there is none);
// case does not matter. Texts without any filler are returned untouched.
// Safe to call from any thread.
QString stripFillers(const QString& text, const QString& languageCode);

// Whether `word` is a hesitation word of any language, or the start of one
// (case does not matter): a text ending in it may still lose it to the clean-up.
bool mayBecomeFiller(const QString& word);
