#pragma once

#include <QString>

// Turns spoken punctuation into the marks themselves, for speech services that
// return none: "comma", "period" / "full stop", "question mark",
// "exclamation mark" / "exclamation point", "colon", "new line",
// "new paragraph" (English; the table in the .cpp takes other languages).
//
// A mark attaches to the word before it and the letter after a sentence end
// is capitalised. A command word right after an article, demonstrative,
// possessive or quantifier ("the period of time", "a new line of products",
// "my colon") is an ordinary word and stays as spoken.
//
// `languageCode` is the user's first language hint ("" means English); a
// language without a table, and a text without any command, come back
// untouched. Safe to call from any thread.
QString applySpokenPunctuation(const QString& text, const QString& languageCode);

// Where a command that may still be completed by the next words begins at the
// end of `text` ("… new", "… full st", "… perio"), or text.size() when the text
// does not end in one: what is before it is settled.
qsizetype unfinishedSpokenCommandStart(const QString& text, const QString& languageCode);
