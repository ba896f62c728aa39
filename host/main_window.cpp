/*
 * Quits the application when a close of the main window is accepted.
 */
#include "host/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) QCoreApplication::quit();
}
