#include <QApplication>
#include <QDebug>
#include <variant>

#include "app/global/app_config.h"
#include "app/main/app_entry.h"
#include "app/main/single_instance.h"
#include "bridge/in_process_messenger.h"
#include "host/app_delegate.h"
#include "host/main_window.h"
#include "host/platform/gnome/gnome_platform.h"
#include "host/platform/wayland/wayland_platform.h"
#include "host/platform/x11/x11_platform.h"
#include "host/updates/update_prompt.h"

int main(int argc, char** argv) {
    // On Wayland the native backend serves when the compositor offers what it
    // needs, or when there is no XWayland to fall back on; otherwise the X11
    // backend works through XWayland, and Qt must use it too.
    const host::x11::DisplaySession session = host::x11::detectDisplaySession();
    // GNOME has a backend of its own (mutter's remote-desktop API, our shell extension).
    const bool gnome = session.wayland && host::gnome::isGnomeWaylandSession();
    const bool native = !gnome && session.wayland &&
                        (qEnvironmentVariableIsEmpty("DISPLAY") || host::wayland::probeSession().usable());
    if (!native && !gnome) host::x11::preferX11Platform(session);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    QApplication::setOrganizationDomain(QStringLiteral("orvanta.com"));
    // The browser's sign-in redirect starts a second launch: it goes to the running one.
    if (const std::optional<int> exitCode = quillon::handOffToRunningInstance()) return *exitCode;
    // Overlays, dialogs and the tray come and go; only the main window's close quits.
    QApplication::setQuitOnLastWindowClosed(false);

    auto [hostEnd, appEnd] = bridge::InProcessMessenger::createPair();

    std::variant<std::monostate, host::x11::Platform, host::wayland::Platform, host::gnome::Platform> backend;
    host::HostPlatform hostPlatform;
    if (gnome) {
        hostPlatform = backend.emplace<host::gnome::Platform>().platform();
    } else if (native) {
        hostPlatform = backend.emplace<host::wayland::Platform>().platform();
    } else {
        hostPlatform = backend.emplace<host::x11::Platform>(QByteArray(), session).platform();
    }
    if (!hostPlatform.sessionLimitations.isEmpty())
        qWarning().noquote() << "⚠️ " + hostPlatform.sessionLimitations;
    MainWindow mainWindow;
    // Created on the first check, after the module has set up the trusted certificates.
    hostPlatform.makeUpdater = [&mainWindow]() -> std::unique_ptr<host::Updater> {
        return host::updates::makePromptingUpdater(
            {QUrl(AppConfig::updateFeedUrl()), AppConfig::versionText()}, &mainWindow);
    };
    host::AppDelegate delegate(hostPlatform);
    delegate.mainWindow = &mainWindow;
    delegate.applicationDidFinishLaunching(hostEnd.get());
    quillon::single_instance::setCommandHandler(
        [&delegate](const QString& command) { delegate.dictationCommand(command); });

    quillon::runApp(&mainWindow, appEnd.get());
    return application.exec();
}
