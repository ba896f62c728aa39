/*
 * Parses dotenv-style text into a key/value hash held in one function-local static, which every
 * EnvConfig call reads or replaces. Until load() or setValues() succeeds, get() throws and value()
 * answers none. Each line is checked on its own: blank and comment lines are skipped, an "export "
 * prefix is dropped, and the key and value are validated. A bad line is warned about and skipped
 * without stopping the parse.
 */
#include "app/platform/env_loader.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

ConfigError::ConfigError(const QString& message)
    : std::runtime_error(message.toStdString()), m_message(message) {}

namespace {

// The optional tells "never loaded" (no value) apart from "loaded a file with no keys" (an empty
// hash).
std::optional<QHash<QString, QString>>& loadedValues() {
    static std::optional<QHash<QString, QString>> values;
    return values;
}

bool isSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// A key starts with a letter or underscore, and later characters may also be digits or dots. So
// "A.b_1" passes, while "1A" and "A-B" fail.
bool isValidKey(const QString& key) {
    if (key.isEmpty()) return false;
    for (qsizetype i = 0; i < key.size(); ++i) {
        const QChar c = key.at(i);
        const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                            (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('_');
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!(letter || (i > 0 && (digit || c == QLatin1Char('.'))))) return false;
    }
    return true;
}

// After a closing quote only blanks or a comment may follow.
bool onlyCommentFollows(const QString& rest) {
    const QString trimmed = rest.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'));
}

// The value part of a line (everything after "="), or none when it is malformed.
std::optional<QString> parseValue(const QString& raw) {
    qsizetype start = 0;
    while (start < raw.size() && isSpace(raw.at(start))) ++start;
    const QString text = raw.mid(start);
    // A "#" directly after "=" ("KEY=#x") falls through and is kept as text. Only after a blank
    // ("KEY= #x") does it make the value empty.
    if (text.isEmpty() || (start > 0 && text.startsWith(QLatin1Char('#'))))
        return QString();  // nothing, or only a comment

    const QChar first = text.at(0);
    if (first == QLatin1Char('\'')) {
        const qsizetype end = text.indexOf(QLatin1Char('\''), 1);
        // Single quotes take everything up to the next quote literally, with no escapes, so "'a#b'
        // # c" gives "a#b".
        if (end < 0 || !onlyCommentFollows(text.mid(end + 1))) return std::nullopt;
        return text.mid(1, end - 1);
    }
    if (first == QLatin1Char('"')) {
        QString value;
        for (qsizetype i = 1; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c == QLatin1Char('"'))
                return onlyCommentFollows(text.mid(i + 1)) ? std::optional<QString>(value) : std::nullopt;
            // The escapes n, t, r, quote and backslash become their characters. Any other pair,
            // such as "\x", is kept as both characters.
            if (c == QLatin1Char('\\') && i + 1 < text.size()) {
                const QChar next = text.at(++i);
                if (next == QLatin1Char('n'))
                    value += QLatin1Char('\n');
                else if (next == QLatin1Char('t'))
                    value += QLatin1Char('\t');
                else if (next == QLatin1Char('r'))
                    value += QLatin1Char('\r');
                else if (next == QLatin1Char('"') || next == QLatin1Char('\\'))
                    value += next;
                else
                    value += QLatin1Char('\\') + QString(next);
                continue;
            }
            value += c;
        }
        return std::nullopt;  // no closing quote on this line
    }

    // Unquoted: a "#" after a blank starts a comment; a "#" inside a word is kept.
    QString value = text;
    // A "#" counts only after a blank, so the scan starts at the second character. "a #b" yields
    // "a", while "a#b" stays whole.
    for (qsizetype i = 1; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('#') && isSpace(value.at(i - 1))) {
            value.truncate(i);
            break;
        }
    }
    return value.trimmed();
}

}  // namespace

QHash<QString, QString> EnvConfig::parse(const QByteArray& text, const QString& origin) {
    QHash<QString, QString> values;
    QString content = QString::fromUtf8(text);
    // A leading byte order mark would otherwise become part of the first key and make it invalid.
    if (content.startsWith(QChar(0xFEFF))) content.remove(0, 1);
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QString line = lines.at(index);
        // Splitting on "\n" alone leaves a "\r" at the end of CRLF lines. Dropping it lets such
        // files parse the same as LF files.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;

        QString assignment = trimmed;
        // "export" counts only when a blank follows it, so a key like "exporter=1" is left intact.
        if (assignment.startsWith(QLatin1String("export")) && assignment.size() > 6 &&
            isSpace(assignment.at(6)))
            assignment = assignment.mid(7).trimmed();

        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        // With no "=", the key is empty, isValidKey rejects it, and the line is reported as
        // malformed.
        const QString key = equals < 0 ? QString() : assignment.left(equals).trimmed();
        const std::optional<QString> value =
            isValidKey(key) ? parseValue(assignment.mid(equals + 1)) : std::optional<QString>();
        if (!value) {
            // The line itself is not printed: it may hold a secret.
            qWarning().noquote() << QStringLiteral("⚠️ config: line %1 of %2 is not KEY=VALUE, skipped")
                                        .arg(index + 1)
                                        .arg(origin);
            continue;
        }
        // A repeated key keeps the value from its last line.
        values.insert(key, *value);
    }
    return values;
}

void EnvConfig::load(const QString& path) {
    QFile file(path);
    // Checking existence first gives a "not found" message that is distinct from the one for an
    // unreadable file.
    if (!QFileInfo::exists(path))
        throw ConfigError(QStringLiteral("Configuration file %1 not found").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw ConfigError(
            QStringLiteral("Configuration file %1 cannot be read: %2").arg(path, file.errorString()));
    // The values are replaced only after the whole file has been read and parsed. A throw above
    // leaves the previously loaded values in place.
    loadedValues() = parse(file.readAll(), path);
}

bool EnvConfig::isLoaded() {
    return loadedValues().has_value();
}

QString EnvConfig::get(const QString& key) {
    if (!loadedValues())
        throw ConfigError(QStringLiteral("Missing configuration key %1: .env has not been loaded").arg(key));
    const auto it = loadedValues()->constFind(key);
    if (it == loadedValues()->constEnd())
        throw ConfigError(QStringLiteral("Missing configuration key %1 in .env").arg(key));
    return *it;
}

std::optional<QString> EnvConfig::value(const QString& key) {
    if (!loadedValues()) return std::nullopt;
    const auto it = loadedValues()->constFind(key);
    if (it == loadedValues()->constEnd()) return std::nullopt;
    return *it;
}

// Replaces the whole set, even after load(). reset() returns to the never-loaded state, so get()
// throws again.
void EnvConfig::setValues(const QHash<QString, QString>& values) {
    loadedValues() = values;
}

void EnvConfig::reset() {
    loadedValues().reset();
}
