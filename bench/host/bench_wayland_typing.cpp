// Typing throughput of the native Wayland backend (virtual keyboard) into a Qt
// text window of another process, next to `wtype` with the same text. Time runs
// from the first keystroke until the receiver holds the whole text; every run's
// result is compared with the text character by character. Needs a wlroots
// compositor (bench/host/run_wayland.sh starts a headless sway).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "host/platform/wayland/virtual_keyboard_sender.h"
#include "host/text_typing.h"

namespace {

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

class Receiver {
public:
    explicit Receiver(const QString& program) {
        _file = _dir.filePath(QStringLiteral("typed.txt"));
        _process.start(program, {_file, QStringLiteral("5")});
        _process.waitForStarted(5000);
        while (!_process.canReadLine() && _process.waitForReadyRead(10000)) {
        }
    }
    ~Receiver() {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(3000)) _process.kill();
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
    QProcess _process;
};

int wrongCharacters(const QString& expected, const QString& actual) {
    const QList<uint> a = expected.toUcs4();
    const QList<uint> b = actual.toUcs4();
    int wrong = int(std::abs(a.size() - b.size()));
    for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) wrong += a[i] != b[i];
    return wrong;
}

QString repeatTo(const QString& unit, int characters) {
    QString text;
    while (text.toUcs4().size() < characters) text += unit;
    return text;
}

struct Result {
    double ms = 0;
    int wrong = 0;
};

template <typename Send>
Result measure(Receiver& receiver, const QString& expected, Send send) {
    receiver.clear();
    QElapsedTimer timer;
    timer.start();
    send();
    // Arrival: the receiver holds the whole text (or stops changing for 3 s).
    QString last;
    QElapsedTimer stable;
    stable.start();
    waitFor(
        [&] {
            const QString now = receiver.text();
            if (now != last) {
                last = now;
                stable.restart();
            }
            return now == expected || stable.elapsed() > 3000;
        },
        120000);
    Result result;
    result.ms = timer.nsecsElapsed() / 1e6;
    result.wrong = wrongCharacters(expected, receiver.text());
    if (result.wrong) result.ms -= 3000;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_wayland_typing <text receiver> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    Receiver receiver(QString::fromLocal8Bit(argv[1]));
    host::wayland::Connection connection;
    host::wayland::VirtualKeyboardSender sender(&connection);
    if (!sender.isAvailable()) {
        std::fprintf(stderr, "this compositor offers no virtual keyboard\n");
        return 1;
    }

    struct Sample {
        const char* name;
        QString text;
    };
    const Sample samples[] = {
        {"ascii",
         repeatTo(QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789, (ok)? Yes! "),
                  2000)},
        {"non-ascii", repeatTo(QString::fromUtf8("Grüße aus Köln: 5 € für Crème brûlée, 日本語のテキスト 👍🎉 "
                                                 "ñandú — “quoted” … Spaß – naïve – 😀 "),
                               600)},
    };

    std::printf("%-10s %-10s %7s %10s %10s %7s\n", "text", "sender", "chars", "ms", "chars/s", "wrong");
    for (const Sample& sample : samples) {
        const QString expected = host::withoutTrailingLineBreaks(sample.text);
        const int characters = int(expected.toUcs4().size());
        const QList<host::TypingStep> steps = host::typingSteps(sample.text);
        struct Sender {
            const char* name;
            std::function<void()> send;
        };
        const Sender senders[] = {
            {"quillon",
             [&] {
                 bool done = false;
                 sender.type(steps, [&](bool) { done = true; });
                 waitFor([&] { return done; }, 120000);
             }},
            {"wtype",
             [&] {
                 QProcess::execute("wtype", {"--", expected});
             }},
        };
        for (const Sender& s : senders) {
            for (int round = 0; round < rounds; ++round) {
                const Result r = measure(receiver, expected, s.send);
                std::printf("%-10s %-10s %7d %10.1f %10.0f %7d\n", sample.name, s.name, characters, r.ms,
                            characters / (r.ms / 1000.0), r.wrong);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
