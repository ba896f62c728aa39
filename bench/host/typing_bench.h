#pragma once

// What the typing benches share: the sample texts' helpers, the count of wrong
// characters, and timing one send until the receiver holds the whole text.

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace typingbench {

// Runs the event loop until done() or the limit; the time waited in ms.
template <typename Done>
double waitFor(Done done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents();
        QThread::usleep(500);
    }
    return timer.nsecsElapsed() / 1e6;
}

// The text receiver (tests/host/x11_text_receiver): a window of another process
// that writes what it holds to a file, and empties on "clear".
class TextReceiver {
public:
    explicit TextReceiver(const QString& program) {
        _file = _dir.filePath(QStringLiteral("typed.txt"));
        _process.start(program, {_file, QStringLiteral("5")});
        _process.waitForStarted(5000);
        while (!_process.canReadLine() && _process.waitForReadyRead(10000)) {
        }
        _readyLine = _process.readLine().trimmed();
    }
    ~TextReceiver() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) _process.kill();
    }
    // What the receiver printed once its window was up.
    QByteArray readyLine() const { return _readyLine; }
    // The CPU time the receiver has used so far (user and system), in ms: a round's
    // share next to its length tells whether the receiver was the limit.
    double cpuMs() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(_process.processId()));
        if (!stat.open(QIODevice::ReadOnly)) return 0;
        const QByteArray line = stat.readAll();
        // Fields after the command name, which may hold spaces: state is the first.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    QString text() const {
        QFile file(_file);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void clear() {
        _process.write("clear\n");
        _process.waitForBytesWritten(1000);
        waitFor([this] { return text().isEmpty(); }, 5000);
    }

private:
    QTemporaryDir _dir;
    QString _file;
    QByteArray _readyLine;
    QProcess _process;
};

// Characters that differ, counting a length difference as wrong characters too.
inline int wrongCharacters(const QString& expected, const QString& actual) {
    const QList<uint> a = expected.toUcs4();
    const QList<uint> b = actual.toUcs4();
    int wrong = int(std::abs(a.size() - b.size()));
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) wrong += a[i] != b[i];
    return wrong;
}

inline QString repeatTo(const QString& unit, int characters) {
    QString text;
    while (text.toUcs4().size() < characters) text += unit;
    return text;
}

struct Result {
    double ms = 0;
    int wrong = 0;
    double receiverCpuMs = 0;  // filled in by benches that watch the receiver
};

// Times send() until textOf() holds the whole text; a text that stops changing
// for 3 s counts as arrived (wrong), without those 3 s. With BENCH_SHOW_WRONG
// set, the first difference goes to stderr.
template <typename TextOf, typename Send>
Result measureArrival(TextOf textOf, const QString& expected, Send send) {
    QElapsedTimer timer;
    timer.start();
    send();
    QString last;
    QElapsedTimer stable;
    stable.start();
    waitFor(
        [&] {
            const QString now = textOf();
            if (now != last) {
                last = now;
                stable.restart();
            }
            return now == expected || stable.elapsed() > 3000;
        },
        120000);
    Result result;
    result.ms = timer.nsecsElapsed() / 1e6;
    const QString actual = textOf();
    result.wrong = wrongCharacters(expected, actual);
    if (result.wrong) {
        result.ms -= 3000;
        if (qEnvironmentVariableIsSet("BENCH_SHOW_WRONG")) {
            qsizetype i = 0;
            while (i < std::min(actual.size(), expected.size()) && actual[i] == expected[i]) ++i;
            std::fprintf(stderr, "first difference at %lld:\n  expected: %s\n  actual:   %s\n", (long long)i,
                         qPrintable(expected.mid(std::max<qsizetype>(0, i - 10), 60)),
                         qPrintable(actual.mid(std::max<qsizetype>(0, i - 10), 60)));
        }
    }
    return result;
}

}  // namespace typingbench
