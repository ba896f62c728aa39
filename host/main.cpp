#include <QApplication>
#include <QDebug>

#include "app/global/app_config.h"
#include "app/main/app_entry.h"
#include "bridge/in_process_messenger.h"
#include "host/app_delegate.h"
#include "host/main_window.h"
#include "host/platform/x11/x11_platform.h"
#include "host/updates/update_prompt.h"

int main(int argc, char** argv) {
    // Under Wayland the X11 backend works through XWayland: Qt must use it too.
    const host::x11::DisplaySession session = host::x11::detectDisplaySession();
    host::x11::preferX11Platform(session);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setOrganizationDomain(QStringLiteral("orvanta.com"));
    // The browser's sign-in redirect starts a second launch: it goes to the running one.
    if (const std::optional<int> exitCode = quillon::handOffToRunningInstance()) return *exitCode;
    // Overlays, dialogs and the tray come and go; only the main window's close quits.
    QApplication::setQuitOnLastWindowClosed(false);

    auto [hostEnd, appEnd] = bridge::InProcessMessenger::createPair();

    if (!session.limitations.isEmpty()) qWarning().noquote() << "⚠️ " + session.limitations;
    host::x11::Platform platform({}, session);
    MainWindow mainWindow;
    host::HostPlatform hostPlatform = platform.platform();
    // Created on the first check, after the module has set up the trusted certificates.
    hostPlatform.makeUpdater = [&mainWindow]() -> std::unique_ptr<host::Updater> {
        return host::updates::makePromptingUpdater(
            {QUrl(AppConfig::updateFeedUrl()), AppConfig::versionText()}, &mainWindow);
    };
    host::AppDelegate delegate(hostPlatform);
    delegate.mainWindow = &mainWindow;
    delegate.applicationDidFinishLaunching(hostEnd.get());

    quillon::runApp(&mainWindow, appEnd.get());
    return application.exec();
}
