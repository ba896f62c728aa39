/*
 * Tests a Logger and its free helpers: level inference from message text, line formatting, a
 * 500-entry in-memory buffer, a queued stream signal, log file setup with a session banner and
 * size-based rotation, clearing, the fallback when init fails, and a Qt message-handler capture
 * that records prints from any thread and forwards them. init() gives each test a fresh temporary
 * directory as the logger's base, and cleanup() puts back any handler a test replaced through
 * useRecordingHandler. The helpers read files back and split lines by a time stamp pattern.
 * StdoutCapture redirects file descriptor 1 so the console print of a failed init can be checked.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <memory>

#include "app/services/logging/logger.h"
#include "tests/support/coro_wait.h"

namespace {

// Stands in for whatever handler was installed before the capture.
QMutex forwardedMutex;
// Messages the recording handler received, in arrival order; guarded by forwardedMutex because
// prints can come from any thread.
QStringList forwarded;

// Keeps only the text, so a null QString stays null and can be told apart from an empty one in
// captureRecordsAndForwards.
void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&forwardedMutex);
    forwarded.append(message);
}

// A file that cannot be opened yields "<missing>", so a comparison against empty content fails
// instead of passing when the file is absent.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    return file.readAll();
}

// Both the open and the full byte count are checked, so a short write shows up as a failure.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Matches "2024-03-05T07:08:09.012" and, with the optional three digits,
// "2024-03-05T07:08:09.012345", the two forms formatLine produces.
const QString stamp = QStringLiteral(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(?:\d{3})?)");

// The whole line must be the banner; anchors keep a banner inside a longer line from matching.
bool isBanner(const QString& line) {
    return QRegularExpression(QStringLiteral("^=== Session started %1 ===$").arg(stamp))
        .match(line)
        .hasMatch();
}

// Splits a file line into its time stamp and the rest, or nothing if it is not a log line.
std::optional<std::pair<QString, QString>> splitLine(const QString& line) {
    // "2024-03-05T07:08:09.012 INFO   hello" splits into the stamp and "INFO   hello"; a
    // continuation line such as "second line" has no stamp and gives nullopt.
    const auto match = QRegularExpression(QStringLiteral("^(%1) (.*)$").arg(stamp)).match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return std::pair{match.captured(1), match.captured(2)};
}

// One trailing newline is dropped so the final '\n' adds no empty last line; an empty file gives
// an empty list rather than one empty string.
QStringList fileLines(const QString& path) {
    QString text = QString::fromUtf8(readFile(path));
    if (text.endsWith(u'\n')) {
        text.chop(1);
    }
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

// Collects what is written to standard output (the console print) while it lives.
class StdoutCapture {
public:
    // stdout is flushed first so output buffered before the capture still goes to the real stdout;
    // the old descriptor is kept in _saved for restore().
    explicit StdoutCapture(const QString& path) {
        std::fflush(stdout);
        _saved = ::dup(STDOUT_FILENO);
        const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture() { restore(); }
    // Safe to call twice: _saved is reset to -1. The flush pushes captured text into the file
    // before descriptor 1 is switched back.
    void restore() {
        if (_saved < 0) {
            return;
        }
        std::fflush(stdout);
        ::dup2(_saved, STDOUT_FILENO);
        ::close(_saved);
        _saved = -1;
    }

private:
    int _saved = -1;
};

}  // namespace

// Tests call Logger's _log, snapshot and formatLine directly, and run the init() and clear()
// coroutines through testing::run, checking only that the result has no failure.
class TestLogger : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // The handler that was current before recordingHandler; nullptr means this test installed
    // nothing to undo.
    QtMessageHandler _original = nullptr;

    QString path(const QString& relative) const { return _dir->filePath(relative); }

    // Routes printing to recordingHandler so the capture has a previous handler to call.
    void useRecordingHandler() { _original = qInstallMessageHandler(recordingHandler); }

private slots:
    // POSIX TZ form: zone named IST, 5:30 ahead of UTC. tzset makes the C library reread TZ, so
    // later local-time conversions use it.
    void initTestCase() {
        // A zone away from UTC, so a UTC time stamp cannot pass for a local one.
        qputenv("TZ", "IST-5:30");
        tzset();
    }

    // A new directory per test keeps files and rotated generations from leaking between tests.
    void init() {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QMutexLocker lock(&forwardedMutex);
        forwarded.clear();
    }

    // qInstallMessageHandler replaces the current handler whole, so this also removes any capture
    // a test installed on top of recordingHandler.
    void cleanup() {
        if (_original) {
            qInstallMessageHandler(_original);
            _original = nullptr;
        }
    }

    // The rows fix the precedence error over warn over info: a cross mark or "error" in any case
    // anywhere is error; the warning sign only with U+FE0F, or "warn" in any case, is warn; a
    // check mark and the listed emoji are info; anything else, including the empty string, is
    // debug.
    void inferLevel_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<LogLevel>("level");
        QTest::newRow("cross mark") << QStringLiteral("\u274C upload") << LogLevel::error;
        QTest::newRow("ERROR in capitals")
            << QStringLiteral("[Auth] ERROR while refreshing") << LogLevel::error;
        QTest::newRow("error inside a word") << QStringLiteral("3 errors") << LogLevel::error;
        QTest::newRow("cross mark beats warning")
            << QStringLiteral("\u274C warning: slow") << LogLevel::error;
        QTest::newRow("error word beats warning sign")
            << QStringLiteral("\u26A0\uFE0F error") << LogLevel::error;
        QTest::newRow("warning sign emoji") << QStringLiteral("\u26A0\uFE0F quota low") << LogLevel::warn;
        QTest::newRow("bare warning sign") << QStringLiteral("\u26A0 quota low") << LogLevel::debug;
        QTest::newRow("warn inside a word") << QStringLiteral("we were foreWarned") << LogLevel::warn;
        QTest::newRow("warn beats check mark")
            << QStringLiteral("\u2705 done, Warnings: 2") << LogLevel::warn;
        QTest::newRow("check mark") << QStringLiteral("\u2705 saved") << LogLevel::info;
        QTest::newRow("credit card") << QStringLiteral("\U0001F4B3 billing") << LogLevel::info;
        QTest::newRow("microphone") << QStringLiteral("\U0001F3A4 recording") << LogLevel::info;
        QTest::newRow("plug") << QStringLiteral("\U0001F50C connected") << LogLevel::info;
        QTest::newRow("key") << QStringLiteral("\U0001F511 key issued") << LogLevel::info;
        QTest::newRow("lock with key") << QStringLiteral("\U0001F510 signed in") << LogLevel::info;
        QTest::newRow("other emoji") << QStringLiteral("\U0001F310 connectivity: ok") << LogLevel::debug;
        QTest::newRow("plain text") << QStringLiteral("hello") << LogLevel::debug;
        QTest::newRow("empty") << QString() << LogLevel::debug;
    }

    void inferLevel() {
        QFETCH(QString, message);
        QFETCH(LogLevel, level);
        QCOMPARE(inferLevelFromMessage(message), level);
    }

    // Expected layout: stamp, one space, the level padded to five characters, two spaces, then the
    // message unchanged. A nonzero microsecond adds three zero-padded digits after the
    // milliseconds (7 gives "012007"); 0 adds none. In the error row the message's own leading
    // space makes three spaces.
    void formatLine_data() {
        QTest::addColumn<LogLevel>("level");
        QTest::addColumn<int>("microsecond");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("info, whole milliseconds") << LogLevel::info << 0 << "hello"
                                                  << "2024-03-05T07:08:09.012 INFO   hello";
        QTest::newRow("debug with microseconds") << LogLevel::debug << 345 << "hello"
                                                 << "2024-03-05T07:08:09.012345 DEBUG  hello";
        QTest::newRow("warn, microseconds padded") << LogLevel::warn << 7 << "hello"
                                                   << "2024-03-05T07:08:09.012007 WARN   hello";
        QTest::newRow("error, message kept as is") << LogLevel::error << 0 << " a\n  b "
                                                   << "2024-03-05T07:08:09.012 ERROR   a\n  b ";
    }

    void formatLine() {
        QFETCH(LogLevel, level);
        QFETCH(int, microsecond);
        QFETCH(QString, message);
        QFETCH(QString, line);
        // A fixed local time of 07:08:09.012 so the expected stamp is known; microsecond is the
        // part below the millisecond.
        const LogEntry entry{QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 12), Qt::LocalTime), microsecond,
                             level, message};
        QCOMPARE(Logger::formatLine(entry), line);
    }

    // Writing 501 entries pushes out the oldest, "1", leaving "2" through "501"; an empty buffer
    // copies as an empty string.
    void bufferKeepsLatest500() {
        Logger logger(_dir->path());
        QCOMPARE(logger.formatBufferForCopy(), QString());
        for (int n = 1; n <= 501; ++n) {
            // _log takes the level explicitly, with no inference from the text.
            logger._log(LogLevel::debug, QString::number(n));
        }
        const QList<LogEntry> entries = logger.snapshot();
        QCOMPARE(entries.size(), 500);
        QCOMPARE(entries.first().message, QStringLiteral("2"));
        QCOMPARE(entries.last().message, QStringLiteral("501"));

        const QString copy = logger.formatBufferForCopy();
        QVERIFY(!copy.endsWith(u'\n'));
        const QStringList lines = copy.split(u'\n');
        QCOMPARE(lines.size(), 500);
        QCOMPARE(lines.first(), Logger::formatLine(entries.first()));
        QCOMPARE(lines.last(), Logger::formatLine(entries.last()));
    }

    // Nothing arrives during the logging calls; both entries come only once the event loop runs
    // inside QTRY_COMPARE, in logging order.
    void streamDeliversInALaterTurn() {
        Logger logger(_dir->path());
        QList<LogEntry> received;
        connect(&logger, &Logger::stream, this, [&](const LogEntry& entry) { received.append(entry); });

        logger._log(LogLevel::warn, QStringLiteral("first"));
        logger.i(QStringLiteral("second"));
        QCOMPARE(received.size(), 0);

        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received[0].message, QStringLiteral("first"));
        QCOMPARE(received[0].level, LogLevel::warn);
        QCOMPARE(received[1].message, QStringLiteral("second"));
        QCOMPARE(received[1].level, LogLevel::info);
    }

    // Before init there is no file and the entry stays in memory only: the file ends up with the
    // banner and the later entry, while the snapshot holds both entries. A second init adds no
    // second banner.
    void initWritesOneBannerAndLaterEntries() {
        Logger logger(_dir->path());
        QVERIFY(!logger.filePath());
        logger.i(QStringLiteral("before init"));

        QVERIFY(!testing::run(logger.init()).failure);
        QVERIFY(!testing::run(logger.init()).failure);
        QCOMPARE(logger.filePath(), std::optional(path(QStringLiteral("logs/quillon.log"))));

        logger._log(LogLevel::error, QStringLiteral("\u274C after init"));
        const QStringList lines = fileLines(*logger.filePath());
        QCOMPARE(lines.size(), 2);
        QVERIFY2(isBanner(lines[0]), qPrintable(lines[0]));
        const auto entry = splitLine(lines[1]);
        QVERIFY2(entry, qPrintable(lines[1]));
        QCOMPARE(entry->second, QStringLiteral("ERROR  \u274C after init"));
        QCOMPARE(logger.snapshot().size(), 2);
    }

    void rotationAtStart_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("rotated");
        // Rotation is inclusive: a file of exactly rotateAtBytes rotates, one byte less does not.
        QTest::newRow("one byte short") << Logger::rotateAtBytes - 1 << false;
        QTest::newRow("exactly 5 MiB") << Logger::rotateAtBytes << true;
    }

    void rotationAtStart() {
        QFETCH(qint64, size);
        QFETCH(bool, rotated);
        QVERIFY(QDir(_dir->path()).mkpath(QStringLiteral("logs")));
        const QString log = path(QStringLiteral("logs/quillon.log"));
        const QString previous = log + QStringLiteral(".1");
        const QByteArray old(size, 'x');
        writeFile(log, old);
        writeFile(previous, "older generation\n");

        Logger logger(_dir->path());
        QVERIFY(!testing::run(logger.init()).failure);
        QCOMPARE(logger.filePath(), std::optional(log));

        const QByteArray current = readFile(log);
        // When rotating, the old file replaces the previous ".1" and the new file holds just the
        // banner; otherwise the banner is appended after the old content and ".1" is untouched.
        if (rotated) {
            QCOMPARE(readFile(previous), old);
            // chopped(1) drops the banner's newline so the anchored pattern can match.
            QVERIFY2(isBanner(QString::fromUtf8(current).chopped(1)), current.constData());
        } else {
            QCOMPARE(readFile(previous), QByteArray("older generation\n"));
            QVERIFY(current.startsWith(old));
            QVERIFY(isBanner(QString::fromUtf8(current.mid(size)).chopped(1)));
        }
        QVERIFY(current.endsWith('\n'));
    }

    void clearEmptiesBufferAndFileButKeepsRotated() {
        Logger logger(_dir->path());
        QVERIFY(!testing::run(logger.init()).failure);
        const QString log = *logger.filePath();
        writeFile(log + QStringLiteral(".1"), "older generation\n");
        logger.i(QStringLiteral("one"));
        logger.i(QStringLiteral("two"));
        // The banner plus "one" and "two".
        QCOMPARE(fileLines(log).size(), 3);

        QVERIFY(!testing::run(logger.clear()).failure);
        QVERIFY(logger.snapshot().isEmpty());
        QCOMPARE(readFile(log), QByteArray());
        QCOMPARE(readFile(log + QStringLiteral(".1")), QByteArray("older generation\n"));

        // Still appending after the clear, with no new banner.
        logger.i(QStringLiteral("three"));
        const QStringList lines = fileLines(log);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(splitLine(lines[0])->second, QStringLiteral("INFO   three"));
    }

    // init reports no failure even when the directory cannot be made; it prints the reason on
    // stdout, leaves filePath empty, and the buffer and stream keep working.
    void failedInitKeepsTheInMemoryLog() {
        // A plain file where the logs directory belongs: the directory cannot be created.
        writeFile(path(QStringLiteral("logs")), "not a directory");

        Logger logger(_dir->path());
        const QString console = path(QStringLiteral("console.txt"));
        {
            // The capture's scope closes before the file is read, so its restore() has flushed
            // everything into console.txt.
            StdoutCapture capture(console);
            QVERIFY(!testing::run(logger.init()).failure);
        }
        QVERIFY2(readFile(console).startsWith("Logger init failed: "), readFile(console).constData());
        QVERIFY(!logger.filePath());

        QList<LogEntry> received;
        connect(&logger, &Logger::stream, this, [&](const LogEntry& entry) { received.append(entry); });
        logger._log(LogLevel::error, QStringLiteral("\u274C later"));
        QCOMPARE(logger.snapshot().size(), 1);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0].message, QStringLiteral("\u274C later"));

        QVERIFY(!testing::run(logger.clear()).failure);
        QVERIFY(logger.snapshot().isEmpty());
        // clear must not touch the "logs" file or create anything, so the directory still holds
        // only these two entries.
        QCOMPARE(readFile(path(QStringLiteral("logs"))), QByteArray("not a directory"));
        QCOMPARE(QDir(_dir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList({QStringLiteral("console.txt"), QStringLiteral("logs")}));
    }

    void captureRecordsAndForwards() {
        useRecordingHandler();
        Logger logger(_dir->path());
        QVERIFY(!testing::run(logger.init()).failure);
        installDebugPrintCapture(logger);
        // A second install must not make the capture call itself.
        installDebugPrintCapture(logger);

        qDebug().noquote() << "\u2705 saved";
        qWarning().noquote() << "plain\nsecond line";
        // An absent message is passed on but not recorded.
        const QtMessageHandler hook = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(hook);
        hook(QtDebugMsg, QMessageLogContext(), QString());

        const QList<LogEntry> entries = logger.snapshot();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].level, LogLevel::info);
        QCOMPARE(entries[0].message, QStringLiteral("\u2705 saved"));
        QCOMPARE(entries[1].level, LogLevel::debug);
        QCOMPARE(entries[1].message, QStringLiteral("plain\nsecond line"));

        {
            QMutexLocker lock(&forwardedMutex);
            QCOMPARE(forwarded.size(), 3);
            QCOMPARE(forwarded[0], QStringLiteral("\u2705 saved"));
            QCOMPARE(forwarded[1], QStringLiteral("plain\nsecond line"));
            QVERIFY(forwarded[2].isNull());
        }

        // Banner, the info line, the debug line "plain", and "second line" written raw with no
        // stamp, as multi-line messages are kept verbatim.
        const QStringList lines = fileLines(*logger.filePath());
        QCOMPARE(lines.size(), 4);
        const auto first = splitLine(lines[1]);
        QVERIFY2(first, qPrintable(lines[1]));
        QCOMPARE(first->second, QStringLiteral("INFO   \u2705 saved"));
        QCOMPARE(splitLine(lines[2])->second, QStringLiteral("DEBUG  plain"));
        QCOMPARE(lines[3], QStringLiteral("second line"));

        // Local time, not UTC.
        const QDateTime written = QDateTime::fromString(first->first.left(23), Qt::ISODateWithMs);
        QVERIFY(written.isValid());
        QVERIFY2(qAbs(written.secsTo(QDateTime::currentDateTime())) < 60, qPrintable(first->first));
    }

    // Two threads print 200 lines each at the same time; all 400 must be recorded, streamed on the
    // logger's thread, and written whole after the banner.
    void captureFromOtherThreads() {
        useRecordingHandler();
        Logger logger(_dir->path());
        QVERIFY(!testing::run(logger.init()).failure);
        installDebugPrintCapture(logger);
        QSignalSpy spy(&logger, &Logger::stream);
        bool deliveredOnOwnThread = true;
        connect(&logger, &Logger::stream, this,
                [&] { deliveredOnOwnThread &= QThread::currentThread() == logger.thread(); });

        constexpr int perThread = 200;
        // qDebug from the worker reaches the capture on that thread, not on the logger's.
        std::unique_ptr<QThread> worker(QThread::create([] {
            for (int n = 0; n < perThread; ++n) {
                qDebug().noquote() << "worker" << n;
            }
        }));
        worker->start();
        for (int n = 0; n < perThread; ++n) {
            qDebug().noquote() << "main" << n;
        }
        QVERIFY(worker->wait(30000));

        QCOMPARE(logger.snapshot().size(), 2 * perThread);
        QTRY_COMPARE(spy.count(), 2 * perThread);
        QVERIFY(deliveredOnOwnThread);

        // Every line whole, and each thread's lines in the order printed.
        QStringList fromWorker;
        const QStringList lines = fileLines(*logger.filePath());
        QCOMPARE(lines.size(), 1 + 2 * perThread);
        for (const QString& line : lines.mid(1)) {
            const auto entry = splitLine(line);
            QVERIFY2(entry, qPrintable(line));
            if (entry->second.startsWith(QStringLiteral("DEBUG  worker "))) {
                // mid(14) removes "DEBUG  worker " (level, two spaces, "worker", the space qDebug
                // inserts), leaving the number.
                fromWorker.append(entry->second.mid(14));
            } else {
                QVERIFY2(entry->second.startsWith(QStringLiteral("DEBUG  main ")), qPrintable(line));
            }
        }
        QCOMPARE(fromWorker.size(), perThread);
        for (int n = 0; n < perThread; ++n) {
            QCOMPARE(fromWorker[n], QString::number(n));
        }
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
