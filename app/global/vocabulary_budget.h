#pragma once

#include <QStringList>
#include <optional>

// The speech service's context holds about 10,000 characters; custom
// vocabulary stays below that with room for the rest of the configuration.
inline constexpr int sonioxContextCharLimit = 9500;

// What a list of terms costs in the context: the terms' lengths in UTF-16
// code units (so a character outside the basic plane counts 2) plus 2 for each
// separator between two terms. One 7-letter word costs 7, as the user counts
// it; an empty list costs nothing.
int sonioxContextCharsUsed(const QStringList& terms);

// The same list with `term` appended (the cost of adding it).
int sonioxContextCharsUsedWith(const QStringList& terms, const QString& term);

// What the term being typed would make of the list, as both vocabulary
// editors show it.
struct VocabularyDraft {
    int projected = 0;       // the count with the typed term; the list's own while nothing is typed
    bool addBlocked = true;  // nothing typed, or over the limit
    int maxLength = 1;       // what the field may take: the budget left, at least one character
};
VocabularyDraft vocabularyDraft(const QStringList& terms, const QString& typed);

// Why `term` (trimmed) cannot join `terms`: it is there already in any case,
// or it would exceed the limit. Nothing when it can.
std::optional<QString> vocabularyRefusal(const QStringList& terms, const QString& term);
