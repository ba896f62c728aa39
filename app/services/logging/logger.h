#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <optional>

// Order matters: the diagnostics screen colours rows by it.
enum class LogLevel { debug, info, warn, error };

// "DEBUG", "INFO", "WARN" or "ERROR".
QString logLevelName(LogLevel level);

struct LogEntry {
    // Local time, to the millisecond.
    QDateTime timestamp;
    // The microseconds beyond `timestamp`'s milliseconds (0..999).
    int microsecond = 0;
    LogLevel level = LogLevel::debug;
    // Exactly as printed: not trimmed, not split.
    QString message;
};
Q_DECLARE_METATYPE(LogEntry)

// The application's one log. Code never calls it directly: everything printed through Qt's message
// hook is captured (installDebugPrintCapture), kept in a bounded in-memory buffer, announced on
// `stream` and appended to <support dir>/logs/quillon.log.
//
// Recording is safe from any thread (Qt and its plug-ins print from their own threads); `stream`
// is always emitted on the Logger's thread, in a later turn of its event loop.
class Logger : public QObject {
    Q_OBJECT

public:
    static constexpr int maxEntries = 500;
    static constexpr qint64 rotateAtBytes = 5 * 1024 * 1024;

    // The process-wide log, under the platform's per-user application data directory.
    // Created on first use and never destroyed: the message hook may still print during exit.
    static Logger& instance();

    // A log whose files live under `supportDirectory`/logs. An empty `supportDirectory` means the
    // platform's application data directory, looked up during init().
    explicit Logger(QString supportDirectory = {}, QObject* parent = nullptr);
    ~Logger() override;

    // Chooses and opens the log file (rotating an oversized one) and writes the session banner.
    // Only the first call does the work; later calls finish together with it. Never throws: a
    // failure is printed on the console and the log stays in memory only.
    QCoro::Task<> init();

    // Records `message` at info level.
    void i(const QString& message);

    // Records one entry. Synchronous, never fails, callable from any thread.
    void _log(LogLevel level, const QString& message);

    // Empties the buffer and truncates the log file (the rotated generation is kept).
    QCoro::Task<> clear();

    // A copy of the buffered entries, oldest first.
    QList<LogEntry> snapshot() const;

    // The current log file, or nothing if none has been chosen yet (or init failed early).
    std::optional<QString> filePath() const;

    // Every buffered entry through formatLine, oldest first, joined with "\n".
    QString formatBufferForCopy() const;

    // "2024-03-05T07:08:09.012" plus three more digits when the microseconds are non-zero.
    static QString formatTimestamp(const QDateTime& timestamp, int microsecond);
    // Timestamp, level padded to five characters, two spaces, message.
    static QString formatLine(const LogEntry& entry);

signals:
    // Each new entry, delivered in a later turn of the event loop; no replay for late listeners.
    void stream(const LogEntry& entry);
    void initFinished();

private:
    void _doInit();
    void _rotateIfNeeded();
    // Callers hold _mutex.
    void _writeRaw(const QString& line);

    QString _supportDirectory;

    // Guards the buffer and the file side; the hook can fire on any thread.
    mutable QMutex _mutex;
    std::deque<LogEntry> _buffer;
    std::optional<QString> _file;
    std::unique_ptr<QFile> _sink;
    bool _fileReady = false;

    bool _initStarted = false;
    bool _initDone = false;
};

// The level a printed text gets from its markers and words.
LogLevel inferLevelFromMessage(const QString& message);

// Wraps Qt's message hook so every printed message is also recorded in `target`; the previous
// handler still receives every message unchanged. Installing again only changes the target.
void installDebugPrintCapture(Logger& target);
inline void installDebugPrintCapture() {
    installDebugPrintCapture(Logger::instance());
}
