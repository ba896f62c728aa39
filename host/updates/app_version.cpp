/*
 * Parses and orders release version strings. parse drops an optional leading v and reads
 * dot-separated digit runs as strings without leading zeros. It removes trailing zero components
 * and keeps the rest, minus build metadata and leading separators, as the pre-release tag. compare
 * walks the components by value, padding the shorter list with zeros. It then ranks a release
 * above its pre-releases and orders two tags naturally.
 */
#include "host/updates/app_version.h"

#include <algorithm>

namespace host::updates {

namespace {
// Two runs of digits by value: without leading zeros, the longer is larger.
int compareDigits(QStringView x, QStringView y) {
    while (x.size() > 1 && x.front() == u'0') x = x.mid(1);
    while (y.size() > 1 && y.front() == u'0') y = y.mid(1);
    // After the stripping, length decides: "010" against "9" compares "10" with "9", and "10" is
    // longer, so it is greater. Equal lengths compare digit by digit.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    const int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

qsizetype digitsEnd(const QString& text, qsizetype from) {
    while (from < text.size() && text[from].isDigit()) ++from;
    return from;
}

// Natural order of pre-release tags: digit runs by value ("beta.10" > "beta.9"),
// the rest case-insensitively.
int comparePreRelease(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    // Walks both strings in step, and digit runs compare whole: "beta.10" against "beta.9" is
    // equal up to the dot, then 10 > 9.
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype iEnd = digitsEnd(a, i);
            const qsizetype jEnd = digitsEnd(b, j);
            if (const int c = compareDigits(QStringView(a).mid(i, iEnd - i), QStringView(b).mid(j, jEnd - j)))
                return c;
            i = iEnd;
            j = jEnd;
            continue;
        }
        const QChar x = a[i].toLower();
        const QChar y = b[j].toLower();
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // When one tag is a prefix of the other, the longer sorts after: "beta" < "beta.1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}
}  // namespace

std::optional<AppVersion> AppVersion::parse(const QString& text) {
    QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'v', Qt::CaseInsensitive)) trimmed.remove(0, 1);
    // After trimming and removing the v, the text must begin with a digit: "v" alone or "beta"
    // gives none.
    if (trimmed.isEmpty() || !trimmed.front().isDigit()) return std::nullopt;

    AppVersion version;
    qsizetype position = 0;
    while (true) {
        const qsizetype end = digitsEnd(trimmed, position);
        QString digits = trimmed.mid(position, end - position);
        while (digits.size() > 1 && digits.front() == u'0') digits.remove(0, 1);
        // Each run stays a string, so components of any length compare without overflow.
        version._numbers.append(digits);
        position = end;
        // Another component only when a digit follows the dot ("1.2.beta" has two).
        if (position + 1 < trimmed.size() && trimmed[position] == u'.' && trimmed[position + 1].isDigit()) {
            ++position;
        } else {
            break;
        }
    }
    while (version._numbers.size() > 1 && version._numbers.last() == u"0") version._numbers.removeLast();

    QString suffix = trimmed.mid(position);
    // Build metadata after "+" is cut off, so "1.0+5" and "1.0" compare equal.
    if (const qsizetype plus = suffix.indexOf(u'+'); plus >= 0) suffix.truncate(plus);
    // "1.2.0-beta", "1.2.0.beta" and "1.2.0beta" name the same pre-release.
    while (!suffix.isEmpty() && (suffix.front() == u'-' || suffix.front() == u'.')) suffix.remove(0, 1);
    version._preRelease = suffix;
    return version;
}

int AppVersion::compare(const AppVersion& other) const {
    const qsizetype count = std::max(_numbers.size(), other._numbers.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString mine = _numbers.value(i, QStringLiteral("0"));
        const QString theirs = other._numbers.value(i, QStringLiteral("0"));
        if (const int c = compareDigits(mine, theirs)) return c;
    }
    // A version with no tag is newer than the same numbers with a tag: 1.0 > 1.0-rc1.
    if (_preRelease.isEmpty() || other._preRelease.isEmpty()) {
        if (_preRelease.isEmpty() == other._preRelease.isEmpty()) return 0;
        return _preRelease.isEmpty() ? 1 : -1;
    }
    return comparePreRelease(_preRelease, other._preRelease);
}

}  // namespace host::updates
