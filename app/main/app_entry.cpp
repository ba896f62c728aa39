#include "app/main/app_entry.h"

#include <QLabel>
#include <QMainWindow>

#include "app/services/text_injector.h"

namespace quillon {

void runApp(QMainWindow* mainWindow, bridge::BinaryMessenger* messenger) {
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
