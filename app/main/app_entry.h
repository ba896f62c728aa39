#pragma once

class QMainWindow;
namespace bridge {
class BinaryMessenger;
}

namespace quillon {

// The module's one entry point: the host hands over its main window and its end
// of the bridge messenger; the module builds everything else inside them.
void runApp(QMainWindow* mainWindow, bridge::BinaryMessenger* messenger);

}  // namespace quillon
