#pragma once

#include <QMainWindow>

// The window the application module builds its screens in. Closing it ends the
// application, also while the tray icon is up.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

protected:
    void closeEvent(QCloseEvent* event) override;
};
