/*
 * Prices a vocabulary list against sonioxContextCharLimit, then derives from that price the
 * editor's draft state and the refusal message for a term.
 */
#include "app/global/vocabulary_budget.h"

int sonioxContextCharsUsed(const QStringList& terms) {
    if (terms.isEmpty()) return 0;
    // Each term costs its length, and each separator between terms costs 2. For example,
    // ["abc","de"] costs 2*1 + 3 + 2 = 7.
    int used = 2 * int(terms.size() - 1);
    for (const QString& term : terms) used += int(term.size());
    return used;
}

int sonioxContextCharsUsedWith(const QStringList& terms, const QString& term) {
    // Adding "xy" to that list gives 7 + 2 + 2 = 11; adding it to an empty list costs only 2,
    // since no separator is needed.
    return sonioxContextCharsUsed(terms) + int(term.size()) + (terms.isEmpty() ? 0 : 2);
}

VocabularyDraft vocabularyDraft(const QStringList& terms, const QString& typed) {
    const QString term = typed.trimmed();
    VocabularyDraft draft;
    draft.projected =
        term.isEmpty() ? sonioxContextCharsUsed(terms) : sonioxContextCharsUsedWith(terms, term);
    draft.addBlocked = term.isEmpty() || draft.projected > sonioxContextCharLimit;
    // The budget left, clamped to 1..limit, so a list already at or over the limit still lets the
    // field take one character.
    draft.maxLength =
        qBound(1, sonioxContextCharLimit - sonioxContextCharsUsed(terms), sonioxContextCharLimit);
    return draft;
}

std::optional<QString> vocabularyRefusal(const QStringList& terms, const QString& term) {
    const QString trimmed = term.trimmed();
    // The duplicate test runs first, so a term already present gets the "already" message even
    // when the list is full.
    if (terms.contains(trimmed, Qt::CaseInsensitive))
        return QStringLiteral("\"%1\" is already in your vocabulary.").arg(trimmed);
    if (sonioxContextCharsUsedWith(terms, trimmed) > sonioxContextCharLimit)
        return QStringLiteral("Adding \"%1\" would exceed the %2-character limit.")
            .arg(trimmed)
            .arg(sonioxContextCharLimit);
    return std::nullopt;
}
