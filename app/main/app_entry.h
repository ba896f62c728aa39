#pragma once

class QMainWindow;
namespace bridge {
class BinaryMessenger;
}

namespace quillon {

// The module's one entry point: the host hands over its main window and its end
// of the bridge messenger; the module builds everything else inside them.
void runApp(QMainWindow* mainWindow, bridge::BinaryMessenger* messenger);

// Called by the host before it builds anything: true when an instance of the
// app is already running and has taken this launch (its sign-in redirect, or
// just "come to the front"); the host then exits.
bool handOffToRunningInstance();

}  // namespace quillon
