#include "app/global/vocabulary_budget.h"

int sonioxContextCharsUsed(const QStringList& terms) {
    int used = 0;
    for (const QString& term : terms) used += int(term.size()) + 2;
    return used;
}

int sonioxContextCharsUsedWith(const QStringList& terms, const QString& term) {
    return sonioxContextCharsUsed(terms) + int(term.size()) + 2;
}
