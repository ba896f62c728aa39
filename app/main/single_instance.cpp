/*
 * Keeps one running instance per user. A later launch forwards its URLs or a dictation command to
 * the running one and exits, while the instance that stays calls becomeRunning to listen. The
 * command handler is a function-local static shared by setCommandHandler and the commandReceived
 * slot, so it may be set before or after becomeRunning. A command that arrives while the handler
 * is empty is only logged. When the scheme is empty, becomeRunning still listens and raises the
 * window but skips URL delivery and registration.
 */
#include "app/main/single_instance.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QWidget>

#include "app/platform/env_loader.h"
#include "app/platform/oidc/instance_forwarder.h"
#include "app/platform/oidc/redirect_receiver.h"
#include "app/platform/oidc/url_scheme_registration.h"
#include "app/utils/async.h"

using namespace Qt::StringLiterals;

namespace quillon::single_instance {
namespace {

QString redirectScheme() {
    return EnvConfig::value(u"AUTH_REDIRECT_SCHEME"_s).value_or(QString());
}

QCoro::Task<> registerSchemeHandler(QString scheme, QString executablePath) {
    co_await url_scheme::registerHandler(scheme, executablePath);
}

std::function<void(const QString&)>& commandHandler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

}  // namespace

QString launchCommand() {
    // Skips the program path, and the first recognised flag wins: "--stop --start" gives "stop".
    // Any other argument is ignored.
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        if (argument == u"--toggle"_s) return u"toggle"_s;
        if (argument == u"--start"_s) return u"start"_s;
        if (argument == u"--stop"_s) return u"stop"_s;
    }
    return {};
}

bool sendCommand(const QString& command) {
    return InstanceForwarder::sendCommand(command);
}

void setCommandHandler(std::function<void(const QString&)> handler) {
    commandHandler() = std::move(handler);
}

bool forwardLaunch() {
    // The browser or the portal starts this launch without the running app's
    // environment: every URL goes over and the running instance decides.
    return InstanceForwarder::forwardToRunningInstance(
        InstanceForwarder::launchUrls(QCoreApplication::arguments()));
}

void becomeRunning(QWidget* window) {
    auto* forwarder =
        new InstanceForwarder(InstanceForwarder::defaultServerName(), QCoreApplication::instance());
    const QString scheme = redirectScheme();
    forwarder->setAcceptedScheme(scheme);
    if (!forwarder->listen(&RedirectReceiver::instance()))
        qWarning().noquote()
            << "⚠️ Another launch cannot reach this instance (single-instance socket unavailable)";
    QObject::connect(forwarder, &InstanceForwarder::commandReceived, forwarder, [](const QString& command) {
        qInfo().noquote() << u"🎹 Another launch: %1 the dictation"_s.arg(command);
        if (commandHandler()) commandHandler()(command);
    });
    // Holding the window in a QPointer means an activation after the window is deleted does
    // nothing.
    QPointer<QWidget> target(window);
    QObject::connect(forwarder, &InstanceForwarder::activationRequested, forwarder, [target] {
        if (!target) return;
        qInfo().noquote() << "🪟 Another launch: bringing the window to the front";
        target->showNormal();
        target->raise();
        target->activateWindow();
    });

    if (scheme.isEmpty()) return;
    // This process's own sign-in URLs are delivered to the receiver directly, since there is no
    // other instance to forward them to.
    for (const QUrl& url : InstanceForwarder::schemeUrls(QCoreApplication::arguments(), scheme))
        RedirectReceiver::instance().deliver(url);
    runDetached(registerSchemeHandler(scheme, QCoreApplication::applicationFilePath()),
                u"URL handler registration"_s);
}

}  // namespace quillon::single_instance
