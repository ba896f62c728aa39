/*
 * Resolves the app's run-time settings: each value is the trimmed environment variable when that
 * is non-empty, otherwise the compiled-in QUILLON_DEFAULT_ value. The three service URLs lose any
 * trailing slashes. Nothing is cached, so every call reads the environment again.
 * installExtraCaCertificates changes the process-wide default TLS configuration: it merges the
 * current roots, the system roots and the roots from a PEM file, and drops duplicates by SHA-256
 * digest.
 */
#include "app/global/app_config.h"

#include <QDebug>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <QtGlobal>

namespace {

// A variable set to nothing but whitespace counts as unset and falls back to the built-in value.
QString setting(const char* variable, const char* builtIn) {
    const QString fromEnvironment = qEnvironmentVariable(variable).trimmed();
    return fromEnvironment.isEmpty() ? QString::fromUtf8(builtIn) : fromEnvironment;
}

QString withoutTrailingSlash(QString url) {
    while (url.endsWith(QLatin1Char('/'))) url.chop(1);
    return url;
}

}  // namespace

namespace AppConfig {

QString backendBaseUrl() {
    return withoutTrailingSlash(setting("QUILLON_BACKEND_URL", QUILLON_DEFAULT_BACKEND_URL));
}

QString speechServiceUrl() {
    return withoutTrailingSlash(setting("QUILLON_SPEECH_URL", QUILLON_DEFAULT_SPEECH_URL));
}

bool speechServiceIsLocal() {
    const QString host = QUrl(speechServiceUrl()).host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(host).isLoopback();
}

QString dohResolverUrl() {
    return withoutTrailingSlash(setting("QUILLON_DOH_URL", QUILLON_DEFAULT_DOH_URL));
}

QString diagnosticsPin() {
    return setting("QUILLON_DIAGNOSTICS_PIN", QUILLON_DEFAULT_DIAGNOSTICS_PIN);
}

QString versionText() {
    return setting("QUILLON_VERSION", QUILLON_DEFAULT_VERSION);
}

// Unlike the other URLs, this one keeps any trailing slash.
QString updateFeedUrl() {
    return setting("QUILLON_UPDATE_FEED_URL", QUILLON_DEFAULT_UPDATE_FEED_URL);
}

void installExtraCaCertificates() {
    const QString path = qEnvironmentVariable("QUILLON_CA_CERTS").trimmed();
    if (path.isEmpty()) return;

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral(
                                    "⚠️ config: cannot read QUILLON_CA_CERTS file %1 (%2); "
                                    "no extra trusted certificates added")
                                    .arg(path, file.errorString());
        return;
    }
    const QList<QSslCertificate> extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    QList<QSslCertificate> usable;
    // Blocks that failed to parse come back as null certificates and are dropped here.
    for (const QSslCertificate& certificate : extra) {
        if (!certificate.isNull()) usable.append(certificate);
    }
    if (usable.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
                                    "⚠️ config: QUILLON_CA_CERTS file %1 holds no PEM certificate; "
                                    "no extra trusted certificates added")
                                    .arg(path);
        return;
    }

    // Setting an explicit list switches off the on-demand loading of the
    // system's roots, so the system roots go into the list as well.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> trusted = configuration.caCertificates();
    // Digests of the roots already configured seed the duplicate check.
    QSet<QByteArray> known;
    for (const QSslCertificate& certificate : std::as_const(trusted))
        known.insert(certificate.digest(QCryptographicHash::Sha256));
    int added = 0;
    // Appends each certificate whose digest is not yet known. Only certificates from the file
    // count toward the logged total, so a file certificate that repeats a system root adds 0.
    const auto trust = [&](const QList<QSslCertificate>& certificates, bool countAsExtra) {
        for (const QSslCertificate& certificate : certificates) {
            const QByteArray digest = certificate.digest(QCryptographicHash::Sha256);
            if (known.contains(digest)) continue;
            known.insert(digest);
            trusted.append(certificate);
            if (countAsExtra) ++added;
        }
    };
    // System roots go in first, so a file certificate equal to one of them is skipped as already
    // present.
    trust(QSslConfiguration::systemCaCertificates(), false);
    trust(usable, true);
    // Only the trusted roots change; the peer verification mode is left as it is.
    configuration.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(configuration);
    qInfo().noquote()
        << QStringLiteral("🔐 config: trusting %1 extra certificate(s) from %2").arg(added).arg(path);
}

}  // namespace AppConfig
