// Start-up of the real `quillon` next to a bare Qt Widgets window, run in turn
// in the same session: process start until the screen is painted (median of
// N rounds), and the resident memory of each after 5 s idle.
//   bench_startup QUILLON BARE_WINDOW [rounds]
// Both print "🖼️ Screen shown: NAME" when a screen first paints; for quillon
// the loading page comes first and the login screen once the start-up check
// has read the keychain.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

struct Run {
    std::optional<double> firstMs;    // the first screen painted
    std::optional<double> settledMs;  // the screen the user acts on
    qint64 rssKb = 0;
};

double median(QList<double> values) {
    if (values.isEmpty()) return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

qint64 residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Starts `program`, waits for `settled` to be announced, optionally idles and
// reads its memory, then ends it.
Run runOnce(const QString& program, const QString& settled, int idleMs) {
    Run run;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The announcements come on stderr; stdout is not read, so it must not fill a pipe.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(program, {});
    QByteArray pending;
    while (!run.settledMs && clock.elapsed() < 30000) {
        if (!process.waitForReadyRead(100)) {
            if (process.state() == QProcess::NotRunning) break;
            continue;
        }
        const double at = double(clock.nsecsElapsed()) / 1e6;
        pending += process.readAllStandardError();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (!line.contains(QStringLiteral("🖼️ Screen shown:"))) continue;
            if (!run.firstMs) run.firstMs = at;
            if (line.trimmed().endsWith(settled)) run.settledMs = at;
        }
    }
    if (run.settledMs && idleMs > 0) {
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < idleMs) {
            process.waitForReadyRead(100);
            process.readAllStandardError();
        }
        run.rssKb = residentKb(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s QUILLON BARE_WINDOW [rounds]\n", argv[0]);
        return 2;
    }
    const QString quillon = args.at(1);
    const QString bare = args.at(2);
    const int rounds = args.size() > 3 ? args.at(3).toInt() : 10;

    QList<double> appFirst, appSettled, bareShown;
    for (int i = 0; i < rounds; ++i) {
        // In turn, so both see the same machine load.
        const Run a = runOnce(quillon, QStringLiteral("login"), 0);
        const Run b = runOnce(bare, QStringLiteral("bare"), 0);
        if (!a.settledMs || !b.settledMs) {
            std::fprintf(stderr, "round %d: a program did not show its screen\n", i + 1);
            return 1;
        }
        appFirst << *a.firstMs;
        appSettled << *a.settledMs;
        bareShown << *b.settledMs;
    }
    const Run appIdle = runOnce(quillon, QStringLiteral("login"), 5000);
    const Run bareIdle = runOnce(bare, QStringLiteral("bare"), 5000);

    QTextStream out(stdout);
    out << "start-up, process start -> screen painted, median of " << rounds << " rounds\n";
    out << QStringLiteral("  bare Qt window        %1 ms\n").arg(median(bareShown), 0, 'f', 1);
    out << QStringLiteral("  quillon first screen  %1 ms  (%2x)\n")
               .arg(median(appFirst), 0, 'f', 1)
               .arg(median(appFirst) / median(bareShown), 0, 'f', 2);
    out << QStringLiteral("  quillon login screen  %1 ms  (%2x)\n")
               .arg(median(appSettled), 0, 'f', 1)
               .arg(median(appSettled) / median(bareShown), 0, 'f', 2);
    out << "resident memory after 5 s idle\n";
    out << QStringLiteral("  bare Qt window        %1 MB\n").arg(bareIdle.rssKb / 1024.0, 0, 'f', 1);
    out << QStringLiteral("  quillon               %1 MB  (%2x)\n")
               .arg(appIdle.rssKb / 1024.0, 0, 'f', 1)
               .arg(bareIdle.rssKb ? double(appIdle.rssKb) / double(bareIdle.rssKb) : 0.0, 0, 'f', 2);
    return 0;
}
