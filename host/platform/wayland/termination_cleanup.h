#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace host::wayland {

// Sway keeps bindings made at run time after their client is gone: an app ended
// by SIGTERM, SIGINT or SIGHUP would leave its hotkeys swallowed by the
// compositor. On those signals the cleanup runs on the event loop, then the
// signal takes its default course (the process ends as it did before). Should
// the loop not get to it, the process ends a moment later all the same.
// One at a time per process.
class TerminationCleanup : public QObject {
    Q_OBJECT
public:
    explicit TerminationCleanup(std::function<void()> cleanup, QObject* parent = nullptr);
    ~TerminationCleanup() override;

private:
    void handle();

    std::function<void()> _cleanup;
    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace host::wayland
