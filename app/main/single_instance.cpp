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
    // Without a configured scheme only "come to the front" is forwarded.
    const QList<QUrl> urls = InstanceForwarder::schemeUrls(QCoreApplication::arguments(), redirectScheme());
    return InstanceForwarder::forwardToRunningInstance(urls);
}

void becomeRunning(QWidget* window) {
    auto* forwarder =
        new InstanceForwarder(InstanceForwarder::defaultServerName(), QCoreApplication::instance());
    if (!forwarder->listen(&RedirectReceiver::instance()))
        qWarning().noquote()
            << "⚠️ Another launch cannot reach this instance (single-instance socket unavailable)";
    QPointer<QWidget> target(window);
    QObject::connect(forwarder, &InstanceForwarder::activationRequested, forwarder, [target] {
        if (!target) return;
        target->showNormal();
        target->raise();
        target->activateWindow();
    });

    const QString scheme = redirectScheme();
    if (scheme.isEmpty()) return;
    for (const QUrl& url : InstanceForwarder::schemeUrls(QCoreApplication::arguments(), scheme))
        RedirectReceiver::instance().deliver(url);
    runDetached(registerSchemeHandler(scheme, QCoreApplication::applicationFilePath()),
                u"URL handler registration"_s);
}

}  // namespace quillon::single_instance
