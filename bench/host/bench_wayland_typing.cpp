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
#include <functional>

#include "bench/host/typing_bench.h"
#include "host/platform/wayland/virtual_keyboard_sender.h"
#include "host/text_typing.h"

namespace {

using Receiver = typingbench::TextReceiver;

// Clears the receiver so each round starts from empty text, then hands `measureArrival` a reader
// of the receiver's text and the sending action.
typingbench::Result measure(Receiver& receiver, const QString& expected, const std::function<void()>& send) {
    receiver.clear();
    return typingbench::measureArrival([&receiver] { return receiver.text(); }, expected, send);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_wayland_typing <text receiver> [rounds]\n");
        return 2;
    }
    // Defaults to 3 rounds. Zero or a negative count prints only the header.
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    Receiver receiver(QString::fromLocal8Bit(argv[1]));
    host::wayland::Connection connection;
    host::wayland::VirtualKeyboardSender sender(&connection);
    // Exits with 1 when the compositor offers no virtual keyboard.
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
         typingbench::repeatTo(
             QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789, (ok)? Yes! "), 2000)},
        {"non-ascii",
         typingbench::repeatTo(QString::fromUtf8("Grüße aus Köln: 5 € für Crème brûlée, 日本語のテキスト 👍🎉 "
                                                 "ñandú — “quoted” … Spaß – naïve – 😀 "),
                               600)},
    };

    std::printf("%-10s %-10s %7s %10s %10s %7s\n", "text", "sender", "chars", "ms", "chars/s", "wrong");
    for (const Sample& sample : samples) {
        const QString expected = host::withoutTrailingLineBreaks(sample.text);
        // Counts code points, not UTF-16 units, so an emoji such as 👍 counts as one character
        // though QString stores two units.
        const int characters = int(expected.toUcs4().size());
        // The typing steps are built once per sample, outside every timed round.
        const QList<host::TypingStep> steps = host::typingSteps(sample.text);
        struct Sender {
            const char* name;
            std::function<void()> send;
        };
        const Sender senders[] = {
            {"quillon",
             [&] {
                 // `type` reports completion through its callback. The wait keeps the send action
                 // from returning until the sender is done, for up to 120 s, and it ignores the
                 // callback's bool.
                 bool done = false;
                 sender.type(steps, [&](bool) { done = true; });
                 typingbench::waitFor([&] { return done; }, 120000);
             }},
            {"wtype",
             [&] {
                 // `execute` blocks until wtype exits. The "--" keeps text that starts with a dash
                 // from being read as an option.
                 QProcess::execute("wtype", {"--", expected});
             }},
        };
        for (const Sender& s : senders) {
            for (int round = 0; round < rounds; ++round) {
                const typingbench::Result r = measure(receiver, expected, s.send);
                // Throughput is characters over seconds: for example, 2000 characters in 4000 ms
                // print 500 chars/s.
                std::printf("%-10s %-10s %7d %10.1f %10.0f %7d\n", sample.name, s.name, characters, r.ms,
                            characters / (r.ms / 1000.0), r.wrong);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
