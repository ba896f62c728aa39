#include <QApplication>
#include <QMainWindow>

#include "app/main/app_entry.h"
#include "bridge/in_process_messenger.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setOrganizationDomain(QStringLiteral("orvanta.com"));

    auto [hostEnd, appEnd] = bridge::InProcessMessenger::createPair();

    QMainWindow mainWindow;
    quillon::runApp(&mainWindow, appEnd.get());
    return application.exec();
}
