#include "app/utils/filler_words.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <map>
#include <vector>

namespace {

const QStringList& baseFillerWords() {
    static const QStringList words = {
        QStringLiteral("uh"),   QStringLiteral("uhh"),  QStringLiteral("uhhh"), QStringLiteral("um"),
        QStringLiteral("umm"),  QStringLiteral("ummm"), QStringLiteral("uhm"),  QStringLiteral("uhmm"),
        QStringLiteral("er"),   QStringLiteral("err"),  QStringLiteral("erm"),  QStringLiteral("ah"),
        QStringLiteral("ahh"),  QStringLiteral("eh"),   QStringLiteral("ehh"),  QStringLiteral("hm"),
        QStringLiteral("hmm"),  QStringLiteral("hmmm"), QStringLiteral("mhm"),  QStringLiteral("mm"),
        QStringLiteral("mmm"),  QStringLiteral("mmmm"), QStringLiteral("oh"),   QStringLiteral("ohh"),
        QStringLiteral("ohhh"),
    };
    return words;
}

QStringList extraFillerWords(const QString& code) {
    static const QHash<QString, QStringList> extras = {
        {QStringLiteral("sl"),
         {QStringLiteral("eee"), QStringLiteral("ee"), QStringLiteral("em"), QStringLiteral("eem"),
          QStringLiteral("aaa")}},
        {QStringLiteral("de"),
         {QStringLiteral("äh"), QStringLiteral("ähm"), QStringLiteral("öh"), QStringLiteral("ähem")}},
        {QStringLiteral("it"), {QStringLiteral("ehm"), QStringLiteral("mmh")}},
        {QStringLiteral("es"), {QStringLiteral("em"), QStringLiteral("este")}},
        {QStringLiteral("pt"), {QStringLiteral("hã")}},
    };
    return extras.value(code);
}

// Unicode properties make \b and \p{L} work for every script, so "äh" and "hã"
// are whole words and a filler glued to Cyrillic or accented letters is not.
constexpr auto kLanguageOptions =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

// The clean-up patterns are case-sensitive; Unicode \s keeps them in step with
// the final trim, which also removes non-ASCII white space.
constexpr auto kCleanupOptions = QRegularExpression::UseUnicodePropertiesOption;

struct FillerRegexes {
    QRegularExpression detect;
    QRegularExpression sentenceStart;
    QRegularExpression inlineFiller;
};

QRegularExpression compile(const QString& pattern, QRegularExpression::PatternOptions options) {
    QRegularExpression re(pattern, options);
    if (!re.isValid()) {
        qWarning().noquote() << "⚠️ fillers: invalid pattern" << pattern << re.errorString();
    }
    re.optimize();
    return re;
}

FillerRegexes buildRegexes(const QString& code) {
    QStringList words;
    for (const QStringList& list : {baseFillerWords(), extraFillerWords(code)}) {
        for (const QString& word : list) {
            if (!words.contains(word)) words.append(word);
        }
    }
    // Longest first so the alternation prefers "uhmm" over "uh".
    std::stable_sort(words.begin(), words.end(),
                     [](const QString& a, const QString& b) { return a.length() > b.length(); });
    for (QString& word : words) word = QRegularExpression::escape(word);
    const QString alternation = words.join(QLatin1Char('|'));

    FillerRegexes regexes;
    regexes.detect = compile(QStringLiteral("\\b(?:%1)\\b").arg(alternation), kLanguageOptions);
    regexes.sentenceStart = compile(
        QStringLiteral("(^|[.!?])\\s*(?:(?:%1)\\b[\\s,.!?;:]*)+(\\p{L})").arg(alternation), kLanguageOptions);
    regexes.inlineFiller = compile(QStringLiteral("\\s*\\b(?:%1)\\b").arg(alternation), kLanguageOptions);
    return regexes;
}

// Patterns per lower-cased language code, built on first use and kept for the
// whole run. Entries are never removed, so references stay valid.
const FillerRegexes& regexesFor(const QString& code) {
    static std::map<QString, FillerRegexes> cache;
    static QMutex mutex;
    QMutexLocker locker(&mutex);
    auto it = cache.find(code);
    if (it == cache.end()) it = cache.emplace(code, buildRegexes(code)).first;
    return it->second;
}

struct Cleanup {
    QRegularExpression pattern;
    QString replacement;
};

// Applied in this order after the fillers are gone.
const std::vector<Cleanup>& cleanups() {
    static const std::vector<Cleanup> list = {
        // White space before punctuation goes.
        {compile(QStringLiteral("\\s+([,.!?;:])"), kCleanupOptions), QStringLiteral("\\1")},
        // Several commas, possibly spaced, become one.
        {compile(QStringLiteral(",(?:\\s*,)+"), kCleanupOptions), QStringLiteral(",")},
        // A comma before a sentence end goes.
        {compile(QStringLiteral(",(\\s*[.!?])"), kCleanupOptions), QStringLiteral("\\1")},
        // Commas, semicolons and colons right after a sentence end go.
        {compile(QStringLiteral("([.!?])[,;:]+"), kCleanupOptions), QStringLiteral("\\1")},
        // Exactly two equal marks become one; an ellipsis stays.
        {compile(QStringLiteral("(?<![.!?,;:])([.!?,;:])\\1(?![.!?,;:])"), kCleanupOptions),
         QStringLiteral("\\1")},
        // Runs of spaces and tabs become one space.
        {compile(QStringLiteral("[ \\t]{2,}"), kCleanupOptions), QStringLiteral(" ")},
    };
    return list;
}

const QRegularExpression& leadingJunk() {
    static const QRegularExpression re = compile(QStringLiteral("^[\\s,.!?;:]+"), kCleanupOptions);
    return re;
}

// Drops the fillers that open the text or a sentence and upper-cases the
// letter that now starts it.
QString replaceSentenceStarts(const QString& text, const QRegularExpression& sentenceStart) {
    QString result;
    result.reserve(text.size());
    qsizetype copiedUpTo = 0;
    auto matches = sentenceStart.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copiedUpTo, match.capturedStart(0) - copiedUpTo);
        const QString sentenceEnd = match.captured(1);
        if (!sentenceEnd.isEmpty()) {
            result += sentenceEnd;
            result += QLatin1Char(' ');
        }
        result += match.captured(2).toUpper();
        copiedUpTo = match.capturedEnd(0);
    }
    result += QStringView(text).mid(copiedUpTo);
    return result;
}

}  // namespace

QString stripFillers(const QString& text, const QString& languageCode) {
    if (text.isEmpty()) return text;

    const FillerRegexes& regexes = regexesFor(languageCode.toLower());
    // The common case: one search, and the text comes back exactly as given.
    if (!regexes.detect.match(text).hasMatch()) return text;

    QString result = replaceSentenceStarts(text, regexes.sentenceStart);
    result.replace(regexes.inlineFiller, QString());
    for (const Cleanup& cleanup : cleanups()) result.replace(cleanup.pattern, cleanup.replacement);
    result.remove(leadingJunk());
    return result.trimmed();
}

bool mayBecomeFiller(const QString& word) {
    if (word.isEmpty()) return false;
    const QString lower = word.toLower();
    static const QStringList languages = {QString(),
                                          QStringLiteral("sl"),
                                          QStringLiteral("de"),
                                          QStringLiteral("it"),
                                          QStringLiteral("es"),
                                          QStringLiteral("pt")};
    for (const QString& language : languages) {
        const QStringList words = language.isEmpty() ? baseFillerWords() : extraFillerWords(language);
        for (const QString& filler : words) {
            if (filler.startsWith(lower)) return true;
        }
    }
    return false;
}
