#include "app/platform/oidc/redirect_receiver.h"

RedirectReceiver::RedirectReceiver(QObject* parent) : QObject(parent) {}

RedirectReceiver& RedirectReceiver::instance() {
    static RedirectReceiver receiver;
    return receiver;
}

void RedirectReceiver::deliver(const QUrl& url) {
    // The URL can carry an authorization code: never print it.
    if (url.isValid()) emit redirectReceived(url);
}
