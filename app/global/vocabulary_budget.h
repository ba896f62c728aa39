#pragma once

#include <QStringList>

// The speech service's context holds about 10,000 characters; custom
// vocabulary stays below that with room for the rest of the configuration.
inline constexpr int sonioxContextCharLimit = 9500;

// What a list of terms costs in the context: each term's length in UTF-16
// code units plus 2 for its separator (so a character outside the basic plane
// counts 2). An empty list costs nothing.
int sonioxContextCharsUsed(const QStringList& terms);

// The same list with `term` appended (the cost of adding it).
int sonioxContextCharsUsedWith(const QStringList& terms, const QString& term);
