#include "app/main/app_entry.h"

#include <QLabel>
#include <QMainWindow>

#include "app/services/logger.h"
#include "app/services/text_injector.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;

namespace quillon {

void runApp(QMainWindow* mainWindow, bridge::BinaryMessenger* messenger) {
    // The log comes first; the UI does not wait for its file to be ready.
    runDetached(
        []() -> QCoro::Task<> {
            Logger& logger = Logger::instance();
            co_await logger.init();
            installDebugPrintCapture(logger);
            logger.i(u"🚀 App starting"_s);
        }(),
        QStringLiteral("logger start"));

    TextInjector::attachMessenger(messenger);
    TextInjector::init();

    // Placeholder root until the screens exist.
    auto* root = new QLabel(QStringLiteral("Quillon"), mainWindow);
    root->setAlignment(Qt::AlignCenter);
    mainWindow->setCentralWidget(root);
    mainWindow->resize(480, 360);
    mainWindow->show();
    mainWindow->raise();
    mainWindow->activateWindow();
}

}  // namespace quillon
