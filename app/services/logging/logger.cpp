/*
 * Records every message printed through Qt's message hook into a bounded in-memory list and, once
 * init has opened the file, appends it there too. installDebugPrintCapture points the hook at a
 * Logger. captureHandler infers a level from the text and calls _log, which stamps the entry,
 * stores it and writes it under one mutex, then queues the stream signal. init runs _doInit once:
 * it picks the directory, rotates an oversized file, opens it unbuffered and writes a session
 * banner. A thread-local flag set while the lock is held stops messages printed during logging
 * from re-entering it.
 */
#include "app/services/logging/logger.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "app/utils/console_print.h"

using namespace Qt::StringLiterals;

namespace {

// Thrown only inside _doInit and caught there; the QString is converted so that what() can carry
// it.
struct InitError : std::runtime_error {
    explicit InitError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct Now {
    QDateTime timestamp;
    int microsecond;
};

// Set while this thread holds the Logger's lock: anything Qt prints meanwhile is passed on by the
// capture but not recorded, which would otherwise re-enter the lock.
thread_local bool insideLogger = false;

class LoggerLock {
public:
    // The flag is set for the whole lifetime of the lock, including the file writes, and cleared
    // when the lock is released.
    explicit LoggerLock(QMutex& mutex) : _lock(&mutex) { insideLogger = true; }
    ~LoggerLock() { insideLogger = false; }
    LoggerLock(const LoggerLock&) = delete;
    LoggerLock& operator=(const LoggerLock&) = delete;

private:
    QMutexLocker<QMutex> _lock;
};

Now localNow() {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Example: 1700000000123456 µs gives a timestamp at millisecond 1700000000123 and a
    // microsecond part of 456.
    return {QDateTime::fromMSecsSinceEpoch(sinceEpoch / 1000, Qt::LocalTime), int(sinceEpoch % 1000)};
}

}  // namespace

QString logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::debug:
            return QStringLiteral("DEBUG");
        case LogLevel::info:
            return QStringLiteral("INFO");
        case LogLevel::warn:
            return QStringLiteral("WARN");
        case LogLevel::error:
            return QStringLiteral("ERROR");
    }
    // Reached only for a value outside the four enumerators.
    return QStringLiteral("DEBUG");
}

Logger& Logger::instance() {
    static Logger* const shared = new Logger();
    return *shared;
}

Logger::Logger(QString supportDirectory, QObject* parent)
    : QObject(parent), _supportDirectory(std::move(supportDirectory)) {}

QCoro::Task<> Logger::init() {
    // The first caller runs _doInit synchronously and announces it with initFinished. A caller
    // arriving while _initDone is still false waits for that signal, and any later caller returns
    // at once.
    if (!_initStarted) {
        _initStarted = true;
        _doInit();
        _initDone = true;
        emit initFinished();
        co_return;
    }
    if (!_initDone) {
        co_await qCoro(this, &Logger::initFinished);
    }
}

void Logger::_doInit() {
    // The lock is held for the whole set-up, so _log calls on other threads wait for it, and Qt
    // messages printed on this thread meanwhile are passed on without being recorded.
    LoggerLock lock(_mutex);
    try {
        QString supportDirectory = _supportDirectory;
        if (supportDirectory.isEmpty()) {
            supportDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        }
        if (supportDirectory.isEmpty()) {
            throw InitError(u"no application data directory"_s);
        }
        const QString directory = supportDirectory + u"/logs"_s;
        if (!QFileInfo(directory).isDir() && !QDir().mkpath(directory)) {
            throw InitError(u"cannot create directory %1"_s.arg(directory));
        }
        _file = directory + u"/quillon.log"_s;

        // Rotation runs before the file is opened, so the new sink appends to a fresh file.
        _rotateIfNeeded();

        auto sink = std::make_unique<QFile>(*_file);
        // Unbuffered: every line reaches the file at once, so a crash loses nothing.
        if (!sink->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            throw InitError(u"cannot open %1: %2"_s.arg(*_file, sink->errorString()));
        }
        _sink = std::move(sink);
        // _log writes to the file only once this is set. Until then, entries reach only the
        // buffer.
        _fileReady = true;

        const Now now = localNow();
        _writeRaw(u"=== Session started %1 ==="_s.arg(formatTimestamp(now.timestamp, now.microsecond)));
    } catch (const std::exception& e) {
        // The console print bypasses the message hook, so this cannot loop back into the log.
        consolePrint(u"Logger init failed: %1"_s.arg(QString::fromUtf8(e.what())));
    }
}

void Logger::_rotateIfNeeded() {
    if (!_file || !QFileInfo::exists(*_file)) {
        return;
    }
    // Example: a file of exactly 5242880 bytes rotates; one byte less does not.
    if (QFileInfo(*_file).size() < rotateAtBytes) {
        return;
    }
    // Only one older generation is kept: an existing .1 file is deleted to make room.
    const QString target = *_file + u".1"_s;
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        throw InitError(u"cannot remove %1"_s.arg(target));
    }
    if (!QFile::rename(*_file, target)) {
        throw InitError(u"cannot rename %1 to %2"_s.arg(*_file, target));
    }
}

void Logger::_writeRaw(const QString& line) {
    // A closed sink would make QIODevice print a warning, which the capture would feed back here.
    if (!_sink || !_sink->isOpen() || !_sink->isWritable()) {
        return;
    }
    _sink->write((line + u'\n').toUtf8());
}

void Logger::i(const QString& message) {
    _log(LogLevel::info, message);
}

void Logger::_log(LogLevel level, const QString& message) {
    // The time is taken before the lock, so under contention the buffer order can differ slightly
    // from the timestamps.
    const Now now = localNow();
    LogEntry entry{now.timestamp, now.microsecond, level, message};
    {
        LoggerLock lock(_mutex);
        _buffer.push_back(entry);
        // The buffer keeps at most maxEntries entries: the 501st push drops the oldest.
        while (_buffer.size() > size_t(maxEntries)) {
            _buffer.pop_front();
        }
        if (_fileReady && _sink) {
            _writeRaw(formatLine(entry));
        }
    }
    // Queued even on our own thread: listeners never run inside the print that caused the entry.
    // Without an application there is no event loop left to deliver it.
    if (QCoreApplication::instance()) {
        // The entry is captured by value, so the queued emission does not depend on the buffer,
        // which may have dropped it by then.
        QMetaObject::invokeMethod(
            this, [this, entry] { emit stream(entry); }, Qt::QueuedConnection);
    }
}

QCoro::Task<> Logger::clear() {
    // The body never suspends, so the whole clear runs under the lock in a single call.
    LoggerLock lock(_mutex);
    _buffer.clear();
    if (_sink) {
        _sink->flush();
        _sink->close();
    }
    if (_file && QFileInfo::exists(*_file) && !QFile::resize(*_file, 0)) {
        // Later writes hit the closed sink and are dropped until the next start.
        co_return;
    }
    // The file is reopened in append mode at length zero. If the open fails, the old closed sink
    // stays, and _writeRaw then drops every line.
    if (_file) {
        auto sink = std::make_unique<QFile>(*_file);
        if (!sink->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            co_return;
        }
        _sink = std::move(sink);
    } else {
        _sink.reset();
    }
}

QList<LogEntry> Logger::snapshot() const {
    LoggerLock lock(_mutex);
    // Copied under the lock, so callers can iterate the result while other threads keep logging.
    return QList<LogEntry>(_buffer.begin(), _buffer.end());
}

std::optional<QString> Logger::filePath() const {
    LoggerLock lock(_mutex);
    return _file;
}

QString Logger::formatBufferForCopy() const {
    const QList<LogEntry> entries = snapshot();
    QStringList lines;
    lines.reserve(entries.size());
    for (const LogEntry& entry : entries) {
        lines.append(formatLine(entry));
    }
    return lines.join(u'\n');
}

QString Logger::formatTimestamp(const QDateTime& timestamp, int microsecond) {
    const QDate date = timestamp.date();
    const QTime time = timestamp.time();
    QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d", date.year(), date.month(),
                                     date.day(), time.hour(), time.minute(), time.second(), time.msec());
    // Example: microsecond 45 appends "045", giving ".012045"; 0 adds nothing, so such entries
    // show only three digits.
    if (microsecond != 0) {
        text += QString::asprintf("%03d", microsecond);
    }
    return text;
}

QString Logger::formatLine(const LogEntry& entry) {
    // Example: level info gives "INFO " and then two spaces before the message.
    return formatTimestamp(entry.timestamp, entry.microsecond) + u' ' +
           logLevelName(entry.level).leftJustified(5, u' ') + u"  "_s + entry.message;
}

LogLevel inferLevelFromMessage(const QString& message) {
    // The checks run in order from error to warn to the info markers, and the first match wins.
    // Word matches are substrings of the lowercased text, so any word containing "error" counts.
    const QString lower = message.toLower();
    if (message.contains(u"\u274C"_s) || lower.contains(u"error"_s)) {
        return LogLevel::error;
    }
    // The warning sign counts only in its emoji form, with the variation selector.
    if (message.contains(u"\u26A0\uFE0F"_s) || lower.contains(u"warn"_s)) {
        return LogLevel::warn;
    }
    static const QStringList infoMarkers = {
        QStringLiteral("\u2705"),     QStringLiteral("\U0001F4B3"), QStringLiteral("\U0001F3A4"),
        QStringLiteral("\U0001F50C"), QStringLiteral("\U0001F511"), QStringLiteral("\U0001F510"),
    };
    for (const QString& marker : infoMarkers) {
        if (message.contains(marker)) {
            return LogLevel::info;
        }
    }
    return LogLevel::debug;
}

namespace {

// Atomic because the hook reads it on whatever thread prints, while installation and the
// destructor change it.
std::atomic<Logger*> captureTarget{nullptr};
std::atomic<QtMessageHandler> previousHandler{nullptr};

void captureHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Logger* target = captureTarget.load();
    // Null messages are not recorded. A message printed while this thread holds the Logger's lock
    // is not recorded either, which keeps the mutex from being locked twice.
    if (!message.isNull() && target && !insideLogger) {
        target->_log(inferLevelFromMessage(message), message);
    }
    // The previous handler always receives the message, recorded or not.
    if (QtMessageHandler previous = previousHandler.load()) {
        previous(type, context, message);
    }
}

}  // namespace

Logger::~Logger() {
    Logger* self = this;
    // Clears the hook's target only if it still points at this Logger, so destroying another
    // Logger leaves the capture alone.
    captureTarget.compare_exchange_strong(self, nullptr);
}

void installDebugPrintCapture(Logger& target) {
    captureTarget.store(&target);
    // qInstallMessageHandler returns the handler it replaced; that handler is kept so
    // captureHandler can pass every message on.
    const QtMessageHandler previous = qInstallMessageHandler(captureHandler);
    // Installing twice must not make the capture its own previous handler.
    if (previous != captureHandler) {
        previousHandler.store(previous);
    }
}
