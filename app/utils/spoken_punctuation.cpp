#include "app/utils/spoken_punctuation.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

enum class Effect { mark, sentenceEnd, lineBreak };

struct SpokenCommand {
    QStringList words;  // lower case, as spoken
    QString output;
    Effect effect;
};

struct LanguageTable {
    QList<SpokenCommand> commands;  // longest first, so "full stop" wins over a shorter match
    // Words after which a command word is meant as a word ("the period", "a new line").
    QStringList determiners;
};

LanguageTable english() {
    using E = Effect;
    LanguageTable table;
    table.commands = {
        {{u"new"_s, u"paragraph"_s}, u"\n\n"_s, E::lineBreak},
        {{u"new"_s, u"line"_s}, u"\n"_s, E::lineBreak},
        {{u"question"_s, u"mark"_s}, u"?"_s, E::sentenceEnd},
        {{u"exclamation"_s, u"mark"_s}, u"!"_s, E::sentenceEnd},
        {{u"exclamation"_s, u"point"_s}, u"!"_s, E::sentenceEnd},
        {{u"full"_s, u"stop"_s}, u"."_s, E::sentenceEnd},
        {{u"period"_s}, u"."_s, E::sentenceEnd},
        {{u"comma"_s}, u","_s, E::mark},
        {{u"colon"_s}, u":"_s, E::mark},
    };
    table.determiners = {u"a"_s,     u"an"_s,    u"the"_s,   u"this"_s,     u"that"_s, u"these"_s,
                         u"those"_s, u"my"_s,    u"your"_s,  u"his"_s,      u"her"_s,  u"its"_s,
                         u"our"_s,   u"their"_s, u"each"_s,  u"every"_s,    u"one"_s,  u"another"_s,
                         u"any"_s,   u"some"_s,  u"which"_s, u"whichever"_s};
    return table;
}

// The tables by language code; other languages add an entry here.
const LanguageTable* tableFor(const QString& languageCode) {
    static const QHash<QString, LanguageTable> tables = {{u"en"_s, english()}};
    const QString code = languageCode.isEmpty() ? u"en"_s : languageCode.toLower();
    const auto it = tables.constFind(code);
    return it == tables.constEnd() ? nullptr : &it.value();
}

bool isAttachedPunctuation(QChar c) {
    return c == u',' || c == u'.' || c == u'!' || c == u'?' || c == u';' || c == u':';
}

// A word as the tables spell it: lower case, without punctuation the service
// may have glued to it ("period." from a service that adds its own).
QString normalised(const QString& word) {
    qsizetype begin = 0;
    qsizetype end = word.size();
    while (begin < end && isAttachedPunctuation(word[begin])) ++begin;
    while (end > begin && isAttachedPunctuation(word[end - 1])) --end;
    return word.mid(begin, end - begin).toLower();
}

struct Word {
    qsizetype start;
    QString text;
};

QList<Word> splitWords(const QString& text) {
    QList<Word> words;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i].isSpace()) ++i;
        const qsizetype start = i;
        while (i < text.size() && !text[i].isSpace()) ++i;
        if (i > start) words.append({start, text.mid(start, i - start)});
    }
    return words;
}

// The command spoken at words[at], if any (and not meant as a word).
const SpokenCommand* commandAt(const LanguageTable& table, const QList<Word>& words, qsizetype at) {
    for (const SpokenCommand& command : table.commands) {
        if (at + command.words.size() > words.size()) continue;
        bool matches = true;
        for (qsizetype k = 0; k < command.words.size() && matches; ++k) {
            matches = normalised(words[at + k].text) == command.words[k];
        }
        if (!matches) continue;
        if (at > 0 && table.determiners.contains(normalised(words[at - 1].text))) return nullptr;
        return &command;
    }
    return nullptr;
}

QString capitalised(QString word) {
    for (QChar& c : word) {
        if (c.isLetter()) {
            c = c.toUpper();
            break;
        }
    }
    return word;
}

}  // namespace

QString applySpokenPunctuation(const QString& text, const QString& languageCode) {
    const LanguageTable* table = tableFor(languageCode);
    if (!table) return text;
    const QList<Word> words = splitWords(text);
    bool anyCommand = false;
    for (qsizetype i = 0; i < words.size() && !anyCommand; ++i)
        anyCommand = commandAt(*table, words, i) != nullptr;
    if (!anyCommand) return text;

    QString out;
    bool capitaliseNext = false;
    for (qsizetype i = 0; i < words.size();) {
        if (const SpokenCommand* command = commandAt(*table, words, i)) {
            out += command->output;
            if (command->effect == Effect::sentenceEnd) capitaliseNext = true;
            i += command->words.size();
            continue;
        }
        if (!out.isEmpty() && !out.endsWith(u'\n')) out += u' ';
        out += capitaliseNext ? capitalised(words[i].text) : words[i].text;
        capitaliseNext = false;
        ++i;
    }
    return out;
}

qsizetype unfinishedSpokenCommandStart(const QString& text, const QString& languageCode) {
    const LanguageTable* table = tableFor(languageCode);
    if (!table) return text.size();
    const QList<Word> words = splitWords(text);
    qsizetype start = text.size();
    // The last k words may be the first k words of a command, the last of them
    // only begun ("full st", "exclamat"); the longest such run counts.
    for (const SpokenCommand& command : table->commands) {
        for (qsizetype k = std::min(command.words.size(), words.size()); k >= 1; --k) {
            const qsizetype first = words.size() - k;
            bool matches = command.words[k - 1].startsWith(normalised(words.last().text)) &&
                           !normalised(words.last().text).isEmpty();
            for (qsizetype j = 0; j + 1 < k && matches; ++j) {
                matches = normalised(words[first + j].text) == command.words[j];
            }
            if (matches) {
                start = std::min(start, words[first].start);
                break;
            }
        }
    }
    return start;
}
