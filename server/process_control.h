#pragma once

#include <QObject>
#include <functional>

// What the server asks of the operating system as a process.

// Raises the open-file limit to its hard limit, so idle sockets do not run
// the server out of descriptors at the usual default of 1,024. Returns the limit now in force.
long raiseOpenFileLimit();

// Runs `stop` on the event loop at the first SIGTERM or SIGINT; a second one
// ends the process at once.
void onTerminationSignal(QObject* context, std::function<void()> stop);
