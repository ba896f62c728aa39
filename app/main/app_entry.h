#pragma once

#include <optional>

class QMainWindow;
namespace bridge {
class BinaryMessenger;
}

namespace quillon {

// The module's one entry point: the host hands over its main window and its end
// of the bridge messenger; the module builds everything else inside them.
void runApp(QMainWindow* mainWindow, bridge::BinaryMessenger* messenger);

// Called by the host before it builds anything: an exit code when this launch
// ends here, because an instance of the app is already running and has taken
// it (its sign-in redirect, or just "come to the front"): 0; or because it was
// started with --if-running and none runs: 1. None when this launch is the app.
std::optional<int> handOffToRunningInstance();

}  // namespace quillon
