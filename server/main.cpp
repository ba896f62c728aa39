#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "server/api_worker.h"
#include "server/backend_api.h"
#include "server/identity_check.h"
#include "server/process_control.h"
#include "server/server_front.h"
#include "server/server_settings.h"
#include "server/speech_keys.h"
#include "server/speech_listener.h"
#include "server/sql_store.h"
#include "server/tls_files.h"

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

// Where a port can be reached, for scripts: `scheme`://address:port`path`.
QString publicUrl(const QString& scheme, const QHostAddress& address, quint16 port,
                  const QString& path = {}) {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(address.toString());
    url.setPort(port);
    url.setPath(path);
    return url.toString();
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
    std::optional<QSslConfiguration> tls;
    if (!settings->tlsCertificatePath.isEmpty()) {
        tls = serverTlsFromFiles(settings->tlsCertificatePath, settings->tlsKeyPath, &problem);
        if (!tls) {
            std::fprintf(stderr, "❌ quillon-server: %s\n", qPrintable(problem));
            return 2;
        }
    }

    SqlStore store(settings->databaseLocation());
    try {
        store.open();
    } catch (const StoreError& failure) {
        std::fprintf(stderr, "❌ quillon-server: %s\n", failure.what());
        return 1;
    }
    SpeechKeys keys(store, settings->speechKeyTtlSeconds);
    BackendApi api(store, keys, settings->monthlyAllowanceSeconds);
    IdentityCheck identity(settings->userInfoUrl, settings->tokenCacheSeconds);
    const long openFiles = raiseOpenFileLimit();

    std::unique_ptr<SpeechEndpoint> speech = makeSpeechEndpoint(
        [&keys, &api](const QString& key) {
            try {
                const QString user = keys.resolve(key);
                if (user.isEmpty()) return SpeechGrant{};
                return SpeechGrant{user, double(api.remainingSeconds(user))};
            } catch (const StoreError& failure) {
                qCritical().noquote() << "❌ store:" << failure.what();
                return SpeechGrant{};
            }
        },
        [&store](const SpeechUsage& usage) {
            try {
                const auto reported = store.reportAudio(usage.userId, SpeechKeys::hashOf(usage.key),
                                                        usage.seconds, QDateTime::currentDateTimeUtc());
                if (reported && std::abs(double(*reported) - usage.seconds) > 1.5)
                    qWarning().noquote()
                        << QStringLiteral("⚠️ usage: %1 reported %2 s for a stream measured at %3 s")
                               .arg(usage.userId)
                               .arg(*reported)
                               .arg(usage.seconds, 0, 'f', 1);
            } catch (const StoreError& failure) {
                qCritical().noquote() << "❌ store: usage of a stream was not saved:" << failure.what();
            }
        },
        SpeechEndpointLimits{settings->maxSpeechStreams, settings->speechIdleSeconds,
                             settings->speechConfigSeconds, settings->speechBurstSeconds});

    HttpLimits httpLimits;
    httpLimits.maxHeaderBytes = settings->maxHeaderBytes;
    httpLimits.maxBodyBytes = settings->maxBodyBytes;
    httpLimits.idleMs = settings->httpIdleSeconds * 1000;
    httpLimits.requestMs = settings->httpRequestSeconds * 1000;
    const QString address = settings->listenAddress.toString();
    // HTTP requests query the database on a thread of their own; a stream's
    // key check and its usage (once each per stream) stay on this one.
    ApiWorker apiWorker(settings->databaseLocation(), settings->speechKeyTtlSeconds,
                        settings->monthlyAllowanceSeconds);
    try {
        apiWorker.start();
    } catch (const StoreError& failure) {
        std::fprintf(stderr, "❌ quillon-server: %s\n", failure.what());
        return 1;
    }
    ServerFront front(
        [&apiWorker](ApiRequest request, QString subject, std::function<void(ApiReply)> done) {
            apiWorker.handle(std::move(request), std::move(subject), std::move(done));
        },
        identity, httpLimits);
    if (tls) front.useTls(*tls);
    const quint16 port = front.listen(settings->listenAddress, settings->port);
    if (port == 0) {
        std::fprintf(stderr, "❌ quillon-server: cannot listen on %s port %u\n", qPrintable(address),
                     unsigned(settings->port));
        return 1;
    }
    SpeechListener speechListener(*speech, settings->speechConfigSeconds * 1000, tls);
    const quint16 speechPort = speechListener.listen(settings->listenAddress, settings->speechPort);
    if (speechPort == 0) {
        std::fprintf(stderr, "❌ quillon-server: cannot listen on %s port %u\n", qPrintable(address),
                     unsigned(settings->speechPort));
        return 1;
    }
    // Stopping: no new connections; streams are told and closed, their usage
    // stored; then the process ends.
    onTerminationSignal(&app, [&] {
        std::fprintf(stderr, "quillon-server: stopping\n");
        front.stopListening();
        speechListener.stopListening();
        speech->drain([] { QCoreApplication::quit(); });
    });
    // Where to reach us, for scripts: the backend URL, then the speech URL.
    std::printf(
        "%s\n%s\n",
        qPrintable(
            publicUrl(tls ? QStringLiteral("https") : QStringLiteral("http"), settings->listenAddress, port)),
        qPrintable(publicUrl(tls ? QStringLiteral("wss") : QStringLiteral("ws"), settings->listenAddress,
                             speechPort, QStringLiteral("/transcribe-websocket"))));
    std::fflush(stdout);
    std::fprintf(stderr, "quillon-server: data in %s; up to %ld open files\n", qPrintable(store.location()),
                 openFiles);
    return app.exec();
}
