// Typing throughput of the X11 backend into a Qt text window in another process,
// next to `xdotool type` of the same text. Time runs from the first keystroke
// until the receiver holds the whole text; every run's result is compared with the
// text character by character. Needs an X display (bench/host/run.sh starts one).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

#include "bench/host/typing_bench.h"
#include "host/platform/x11/x11_key_sender.h"
#include "host/platform/x11/xtest_typer.h"
#include "host/text_typing.h"
// Xlib's macros after every Qt header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// The receiver's window has the focus from the start.
class Receiver : public typingbench::TextReceiver {
public:
    explicit Receiver(const QString& program) : TextReceiver(program) {
        const QString windowId = QString::fromLatin1(readyLine().mid(6));
        QProcess::execute(QStringLiteral("xdotool"), {"windowfocus", "--sync", windowId});
    }
};

typingbench::Result measure(Receiver& receiver, const QString& expected, const std::function<void()>& send) {
    receiver.clear();
    // Every round starts from the keymap without our spare keys (they go back a
    // second after the receivers caught up, by the sender's estimate): no round,
    // ours or xdotool's, finds them mapped.
    QThread::msleep(3000);
    const double cpuBefore = receiver.cpuMs();
    typingbench::Result result =
        typingbench::measureArrival([&receiver] { return receiver.text(); }, expected, send);
    result.receiverCpuMs = receiver.cpuMs() - cpuBefore;
    return result;
}

// Where the sender's time went, per round: one line per phase.
void printPhases(const char* sample, const host::x11::TypingPhases& p) {
    if (p.jobs == 0) return;
    const double n = p.jobs;
    std::printf("%-10s phases per round: %.0f keys, %.1f remaps in %.1f requests\n", sample, p.keys / n,
                p.remaps / n, p.requests / n);
    const std::pair<const char*, double> phases[] = {
        {"waiting for receivers", p.receiversMs},
        {"waiting to reuse keys", p.reuseMs},
        {"keymap change", p.remapMs},
        {"settling after it", p.settleMs},
        {"keys", p.keysMs},
        {"total", p.totalMs},
    };
    for (const auto& [name, ms] : phases)
        std::printf("%-10s   %-22s %9.1f ms %5.0f%%\n", sample, name, ms / n, 100.0 * ms / p.totalMs);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_x11_typing <x11_text_receiver> [rounds]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // BENCH_LAYOUT=us,ru BENCH_GROUP=1 BENCH_CAPS=1: a second layout active and Caps Lock on.
    if (qEnvironmentVariableIsSet("BENCH_LAYOUT"))
        QProcess::execute("setxkbmap", {"-layout", qEnvironmentVariable("BENCH_LAYOUT")});
    if (Display* display = XOpenDisplay(nullptr)) {
        XkbLockGroup(display, XkbUseCoreKbd, qEnvironmentVariableIntValue("BENCH_GROUP"));
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask,
                         qEnvironmentVariableIntValue("BENCH_CAPS") ? LockMask : 0);
        XSync(display, False);
        XCloseDisplay(display);
    }
    Receiver receiver(QString::fromLocal8Bit(argv[1]));
    host::x11::KeySender sender;
    if (qEnvironmentVariableIsSet("BENCH_KEY_COST_MS"))
        sender.setReceiverKeyCostMs(qEnvironmentVariable("BENCH_KEY_COST_MS").toDouble());

    struct Sample {
        const char* name;
        QString text;
    };
    const Sample samples[] = {
        // One line each: `xdotool type` sends a line feed as a key text fields ignore.
        {"ascii",
         typingbench::repeatTo(
             QStringLiteral("The quick brown fox jumps over the lazy dog 0123456789, (ok)? Yes! "), 2000)},
        {"non-ascii",
         typingbench::repeatTo(QString::fromUtf8("Grüße aus Köln: 5 € für Crème brûlée, 日本語のテキスト 👍🎉 "
                                                 "ñandú — “quoted” … 👨‍👩‍👧 "),
                               600)},
        // Every character a new one: spare keys are remapped all along.
        {"distinct",
         [] {
             QString text;
             for (char32_t cp = 0x4e00; text.toUcs4().size() < 600; ++cp) text += QString::fromUcs4(&cp, 1);
             return text;
         }()},
    };

    // "receiver cpu": what the receiving window spent on the round; near "ms", it was the limit.
    std::printf("%-10s %-18s %7s %10s %10s %7s %14s\n", "text", "sender", "chars", "ms", "chars/s", "wrong",
                "receiver cpu");
    // BENCH_SAMPLE=non-ascii: that text only; BENCH_SENDER=quillon: that sender only.
    const QString only = qEnvironmentVariable("BENCH_SAMPLE");
    const QString onlySender = qEnvironmentVariable("BENCH_SENDER");
    for (const Sample& sample : samples) {
        if (!only.isEmpty() && only != QLatin1String(sample.name)) continue;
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
                 sender.type(steps, [&] { done = true; });
                 typingbench::waitFor([&] { return done; }, 120000);
             }},
            {"xdotool --delay 0",
             [&] {
                 QProcess::execute("xdotool", {"type", "--delay", "0", "--", expected});
             }},
            {"xdotool (12 ms)",
             [&] {
                 QProcess::execute("xdotool", {"type", "--", expected});
             }},
        };
        for (const Sender& s : senders) {
            if (!onlySender.isEmpty() && !QString::fromLatin1(s.name).startsWith(onlySender)) continue;
            sender.takeTypingPhases();
            for (int round = 0; round < rounds; ++round) {
                typingbench::Result r = measure(receiver, expected, s.send);
                std::printf("%-10s %-18s %7d %10.1f %10.0f %7d %11.0f ms\n", sample.name, s.name, characters,
                            r.ms, characters / (r.ms / 1000.0), r.wrong, r.receiverCpuMs);
                std::fflush(stdout);
            }
            if (s.name == senders[0].name) printPhases(sample.name, sender.takeTypingPhases());
        }
    }
    return 0;
}
