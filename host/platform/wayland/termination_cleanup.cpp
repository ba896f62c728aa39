#include "host/platform/wayland/termination_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QDebug>

namespace host::wayland {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Seconds the event loop has to run the cleanup before the process ends anyway.
constexpr unsigned kGraceSeconds = 2;

int pipeFds[2] = {-1, -1};
struct sigaction previous[std::size(kSignals)];

void onSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(pipeFds[1], &number, 1);
    // SIGALRM's default action ends the process: a stuck loop does not keep it alive.
    alarm(kGraceSeconds);
}

}  // namespace

TerminationCleanup::TerminationCleanup(std::function<void()> cleanup, QObject* parent)
    : QObject(parent), _cleanup(std::move(cleanup)) {
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning().noquote() << "⚠️ Hotkeys: no clean-up on termination (no pipe)";
        return;
    }
    _notifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &TerminationCleanup::handle);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], nullptr, &previous[i]);
        // An ignored signal (SIGHUP under nohup) does not end the app: its hotkeys stay.
        if (previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
    }
}

TerminationCleanup::~TerminationCleanup() {
    if (!_notifier) return;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous[i], nullptr);
    _notifier.reset();
    close(pipeFds[0]);
    close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationCleanup::handle() {
    unsigned char number = 0;
    if (read(pipeFds[0], &number, 1) != 1) return;
    if (_cleanup) _cleanup();
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous[i], nullptr);
    // Whatever the signal did before: usually the process ends here.
    raise(number);
}

}  // namespace host::wayland
