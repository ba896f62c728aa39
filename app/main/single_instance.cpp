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

}  // namespace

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
    QPointer<QWidget> target(window);
    QObject::connect(forwarder, &InstanceForwarder::activationRequested, forwarder, [target] {
        if (!target) return;
        qInfo().noquote() << "🪟 Another launch: bringing the window to the front";
        target->showNormal();
        target->raise();
        target->activateWindow();
    });

    if (scheme.isEmpty()) return;
    for (const QUrl& url : InstanceForwarder::schemeUrls(QCoreApplication::arguments(), scheme))
        RedirectReceiver::instance().deliver(url);
    runDetached(registerSchemeHandler(scheme, QCoreApplication::applicationFilePath()),
                u"URL handler registration"_s);
}

}  // namespace quillon::single_instance
