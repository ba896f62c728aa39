/*
 * Builds a server-side TLS configuration from two PEM files: the certificate chain and the private
 * key are read separately, and the key is tried under each supported algorithm. On any failure it
 * returns none and writes a reason to `error`, so callers must pass a valid pointer.
 */
#include "server/tls_files.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

std::optional<QSslConfiguration> serverTlsFromFiles(const QString& certificatePath, const QString& keyPath,
                                                    QString* error) {
    // Every PEM certificate in the file is taken, in file order; an empty list means the path is
    // unreadable or holds no PEM certificate.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificatePath, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in ") + certificatePath;
        return std::nullopt;
    }
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + keyPath + QStringLiteral(": ") + keyFile.errorString();
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // QSslKey must be told the algorithm before parsing, so EC is tried first and then RSA; no
    // passphrase is given, so an encrypted key stays null under both.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted EC or RSA private key in ") + keyPath;
        return std::nullopt;
    }
    // Starting from the default configuration keeps its protocol and cipher settings; only the
    // identity and the peer check are replaced.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    // Clients are not asked for certificates: who they are is the bearer
    // token's and the speech key's business.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}
