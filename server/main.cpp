#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <cstdio>

#include "server/backend_api.h"
#include "server/identity_check.h"
#include "server/server_front.h"
#include "server/server_settings.h"
#include "server/server_store.h"
#include "server/speech_keys.h"
#include "server/speech_listener.h"

namespace {

// A private deployment's identity provider may use its own CA (as the app does).
void trustExtraCertificates() {
    const QString path = qEnvironmentVariable("QUILLON_CA_CERTS");
    if (path.isEmpty()) return;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(extra);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillon-server"));

    QString problem;
    const auto settings = ServerSettings::parse(app.arguments(), &problem);
    if (!settings) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }
    trustExtraCertificates();

    ServerStore store(settings->databasePath());
    try {
        store.open();
    } catch (const StoreError& failure) {
        std::fprintf(stderr, "❌ quillon-server: %s\n", failure.what());
        return 1;
    }
    SpeechKeys keys(store, settings->speechKeyTtlSeconds);
    BackendApi api(store, keys, settings->monthlyAllowanceSeconds);
    IdentityCheck identity(settings->userInfoUrl, settings->tokenCacheSeconds);

    SpeechEndpoint speech = makeSpeechEndpoint(
        [&keys, &store](const QString& key) {
            try {
                return keys.resolve(key);
            } catch (const StoreError& failure) {
                qCritical().noquote() << "❌ store:" << failure.what();
                return QString();
            }
        },
        [&store](const QString& userId, double audioSeconds) {
            try {
                store.reportAudio(userId, audioSeconds, QDateTime::currentDateTimeUtc());
            } catch (const StoreError& failure) {
                qCritical().noquote() << "❌ store: usage of a stream was not saved:" << failure.what();
            }
        },
        SpeechEndpointLimits{settings->maxSpeechStreams, settings->speechIdleSeconds}, &app);

    ServerFront front(api, identity);
    const quint16 port = front.listenOnLoopback(settings->port);
    if (port == 0) {
        std::fprintf(stderr, "❌ quillon-server: cannot listen on 127.0.0.1:%u\n", unsigned(settings->port));
        return 1;
    }
    SpeechListener speechListener(speech);
    const quint16 speechPort = speechListener.listenOnLoopback(settings->speechPort);
    if (speechPort == 0) {
        std::fprintf(stderr, "❌ quillon-server: cannot listen on 127.0.0.1:%u\n",
                     unsigned(settings->speechPort));
        return 1;
    }
    // Where to reach us, for scripts: the backend URL, then the speech URL.
    std::printf("http://127.0.0.1:%u\nws://127.0.0.1:%u/transcribe-websocket\n", unsigned(port),
                unsigned(speechPort));
    std::fflush(stdout);
    std::fprintf(stderr, "quillon-server: data in %s\n", qPrintable(store.filePath()));
    return app.exec();
}
