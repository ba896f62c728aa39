#pragma once

#include <QHash>
#include <QList>
#include <QSslConfiguration>
#include <QUrl>
#include <memory>

#include "app/platform/env_loader.h"
#include "app/platform/oidc/oidc_client.h"
#include "app/platform/oidc/redirect_receiver.h"
#include "app/services/accounts/auth_service.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/oidc-provider/oidc_provider_peer.h"
#include "tests/support/memory_secure_store.h"

// Sign-in for the shell tests: the real OpenID provider peer, a scripted
// browser that the app's URL opener drives (or only records, to keep a
// sign-in waiting), the in-memory store and the backend peer.
struct SignInRig {
    OidcProviderPeer provider;
    peers::BackendPeer backend;
    RedirectReceiver receiver;
    std::unique_ptr<OidcClient> oidc;
    std::unique_ptr<ScriptedBrowser> browser;
    QList<QUrl> opened;
    bool driveBrowser = true;

    bool start(QString* error) {
        if (!provider.start()) {
            *error = provider.errorText();
            return false;
        }
        if (!backend.listen()) {
            *error = backend.errorString();
            return false;
        }
        return true;
    }

    // A fresh client and browser per test; the .env names the provider.
    void reset() {
        opened.clear();
        driveBrowser = true;
        provider.setInteraction(QStringLiteral("alice"));
        useConfiguration(true);
        QSslConfiguration::setDefaultConfiguration(provider.sslConfiguration());
        browser = std::make_unique<ScriptedBrowser>(provider.sslConfiguration());
        QObject::connect(browser.get(), &ScriptedBrowser::landed, &receiver, &RedirectReceiver::deliver);
        oidc = std::make_unique<OidcClient>();
        oidc->setRedirectReceiver(&receiver);
        oidc->setSslConfiguration(provider.sslConfiguration());
        oidc->setUrlOpener([this](const QUrl& url) {
            opened << url;
            if (driveBrowser) browser->open(url);
            return true;
        });
    }

    // With `present` false the app runs as with a .env that names no provider.
    void useConfiguration(bool present) {
        if (!present) {
            EnvConfig::reset();
            return;
        }
        QHash<QString, QString> values;
        values.insert(QStringLiteral("AUTHENTIK_URL"), provider.baseUrl().toString(QUrl::StripTrailingSlash));
        values.insert(QStringLiteral("AUTHENTIK_SLUG"), QStringLiteral("quillon"));
        values.insert(QStringLiteral("AUTHENTIK_CLIENT_ID"), QStringLiteral("quillon-desktop"));
        values.insert(QStringLiteral("AUTH_REDIRECT_SCHEME"), QStringLiteral("quillon"));
        EnvConfig::setValues(values);
    }

    std::unique_ptr<AuthService> newAuth(MemorySecureStore* store) {
        AuthServiceSetup setup;
        setup.store = store;
        setup.oidcClient = oidc.get();
        setup.backendBaseUrl = backend.baseUrl();
        return std::make_unique<AuthService>(std::move(setup));
    }

    // Lets a sign-in that waits on the browser go on.
    void continueInBrowser() {
        if (!opened.isEmpty()) browser->open(opened.last());
    }
};
