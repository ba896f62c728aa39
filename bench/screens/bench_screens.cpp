// Scripted timings, run under a display (scripts/with-test-session.sh):
//  1. the diagnostics screen with 500 buffered entries while a new entry
//     arrives every 10 ms for 5 s: time of each redraw (the model refresh and
//     a synchronous paint of the list) and the CPU time the process used;
//  2. the usage history screen built from 1,000 sessions: build and paint.
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/screens/diagnostics_screen.h"
#include "app/screens/usage_history_screen.h"
#include "app/services/accounts/auth_service.h"
#include "tests/support/memory_secure_store.h"

namespace {

struct Stats {
    double median, p95, max;
};

Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back()};
}

double cpuMs() {
    return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC;
}

void diagnostics() {
    QTemporaryDir dir;
    Logger logger(dir.path());
    for (int i = 0; i < Logger::maxEntries; ++i)
        logger._log(LogLevel::debug,
                    QStringLiteral("🌐 connectivity: warm-up entry %1 with some text").arg(i));
    QStackedWidget window;
    window.resize(720, 520);
    auto* screen = new DiagnosticsScreen(logger);
    window.addWidget(screen);
    window.show();
    QApplication::processEvents();

    std::vector<double> redraws;
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = cpuMs();
    int n = 0;
    // The event loop runs as in the app: a timer adds an entry every 10 ms; right
    // after, the screen's refresh and a synchronous paint of the list are timed.
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        logger._log(LogLevel(n % 4), QStringLiteral("⚠️ entry %1 arriving live").arg(n));
        ++n;
        QTimer::singleShot(0, [&] {
            QElapsedTimer t;
            t.start();
            QApplication::processEvents();
            screen->list()->viewport()->repaint();
            redraws.push_back(t.nsecsElapsed() / 1e6);
        });
    });
    feed.start(10);
    QTimer::singleShot(5000, [&] {
        feed.stop();
        QApplication::exit();
    });
    QApplication::exec();
    const double cpu = cpuMs() - cpuStart;
    const Stats s = stats(redraws);
    std::printf(
        "diagnostics: %d entries in %.1f s; redraw median %.2f ms, p95 %.2f ms, max %.2f ms; "
        "CPU %.0f ms (%.0f %% of one core)\n",
        n, wall.elapsed() / 1000.0, s.median, s.p95, s.max, cpu, 100.0 * cpu / wall.elapsed());
}

void usage() {
    QList<UsageSession> sessions;
    const QDate today = QDate::currentDate();
    for (int i = 0; i < 1000; ++i) {
        UsageSession session;
        session.date =
            QDateTime(QDate(today.year(), today.month(), 1 + i % today.daysInMonth()), QTime(i % 24, i % 60));
        session.durationSeconds = 20 + i % 300;
        sessions << session;
    }
    MemorySecureStore store;
    AuthServiceSetup setup;
    setup.store = &store;
    AuthService signedOut(std::move(setup));
    std::vector<double> builds;
    std::vector<double> paints;
    for (int round = 0; round < 20; ++round) {
        QStackedWidget window;
        window.resize(520, 760);
        auto* screen = new UsageHistoryScreen(signedOut, nullptr, [today] { return today; });
        window.addWidget(screen);
        window.show();
        QApplication::processEvents();
        QElapsedTimer t;
        t.start();
        screen->showData(UsageHistoryData(sessions));
        builds.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        window.repaint();
        paints.push_back(t.nsecsElapsed() / 1e6);
    }
    const Stats b = stats(builds);
    const Stats p = stats(paints);
    std::printf(
        "usage history, 1000 sessions: build median %.2f ms, max %.2f ms; paint median %.2f ms, max %.2f "
        "ms\n",
        b.median, b.max, p.median, p.max);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    diagnostics();
    usage();
    return 0;
}
