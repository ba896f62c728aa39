#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <stdexcept>

// The configuration file is missing, or a required key is not in it.
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const QString& message);
    QString message() const { return m_message; }

private:
    QString m_message;
};

// The process-wide `.env` configuration: KEY=VALUE lines, "#" comments, blank
// lines, an optional leading "export ", single- or double-quoted values.
// Lines that are none of these are skipped with a warning naming the line.
class EnvConfig {
public:
    // Reads and parses the file; on success replaces the loaded values.
    // Throws ConfigError when the file cannot be read.
    static void load(const QString& path);
    static bool isLoaded();

    // The value of a key; throws ConfigError naming the key when it is missing
    // or nothing has been loaded.
    static QString get(const QString& key);
    // The value of a key, or none.
    static std::optional<QString> value(const QString& key);

    // Parses `.env` text; `origin` names the source in warnings.
    static QHash<QString, QString> parse(const QByteArray& text, const QString& origin);

    // Installs values directly (tests), or forgets everything.
    static void setValues(const QHash<QString, QString>& values);
    static void reset();
};
