/*
 * Makes a throwaway certificate authority and a server certificate signed by it, by running the
 * openssl command-line tool, and builds Qt TLS configurations from the PEM files that result. Both
 * constructors first settle on a directory and then call generate(). generate() keeps the existing
 * files when they are still valid for more than a day, and otherwise runs three openssl steps and
 * deletes the intermediate files. Failures are recorded in m_errorString instead of being thrown,
 * except through shared(). The path and configuration getters read the files again on every call.
 */
#include "tests/peers/test_certificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <stdexcept>

namespace peers {

namespace {

// Runs openssl with `arguments` in `dir`; returns an error text, empty on success.
QString runOpenssl(const QString& dir, const QStringList& arguments) {
    // Stdout and stderr are merged so that readAll() below returns openssl's diagnostics for the
    // error text. The process gets 10 s to start and 60 s to finish, and is killed if it runs
    // longer.
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000)) return QStringLiteral("cannot run openssl: ") + process.errorString();
    if (!process.waitForFinished(60000)) {
        process.kill();
        return QStringLiteral("openssl did not finish");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // arguments.value(0) names the openssl subcommand (req or x509) and is empty for an empty
        // list.
        return QStringLiteral("openssl %1 failed: %2")
            .arg(arguments.value(0), QString::fromLocal8Bit(process.readAll()).trimmed());
    }
    return {};
}

// Returns an empty array when the file cannot be opened. Callers then get a null certificate or an
// empty list and treat that as missing.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// If the temporary directory cannot be made, m_dir stays empty and generate() is never called, so
// isValid() is false.
TestCertificates::TestCertificates() : m_temporary(std::make_unique<QTemporaryDir>()) {
    if (!m_temporary->isValid()) {
        m_errorString = QStringLiteral("cannot create a temporary directory: ") + m_temporary->errorString();
        return;
    }
    m_dir = m_temporary->path();
    generate();
}

// The path is made absolute so it does not depend on the working directory; mkpath also succeeds
// when the directory already exists.
TestCertificates::TestCertificates(const QString& dir) : m_dir(QDir(dir).absolutePath()) {
    if (!QDir().mkpath(m_dir)) {
        m_errorString = QStringLiteral("cannot create ") + m_dir;
        return;
    }
    generate();
}

const TestCertificates& TestCertificates::shared() {
    // This is a function-local static, so it is created once, on the first call. An invalid set is
    // kept and throws again on every call, not only the first.
    static const TestCertificates certificates;
    if (!certificates.isValid()) throw std::runtime_error(certificates.errorString().toStdString());
    return certificates;
}

QString TestCertificates::caPath() const {
    return m_dir + QStringLiteral("/ca.pem");
}
QString TestCertificates::certificatePath() const {
    return m_dir + QStringLiteral("/server.pem");
}
QString TestCertificates::keyPath() const {
    return m_dir + QStringLiteral("/server.key");
}

void TestCertificates::generate() {
    // Files are reused only if all of these hold: the key file exists, the CA file parses, the
    // server certificate parses, and it expires more than a day from now. Certificates are made
    // for 7 days, so they are regenerated once fewer than 1 day remains.
    const QSslCertificate existing(readFile(certificatePath()), QSsl::Pem);
    if (QFile::exists(keyPath()) && !caCertificates().isEmpty() && !existing.isNull() &&
        existing.expiryDate() > QDateTime::currentDateTimeUtc().addDays(1)) {
        return;
    }
    // EC keys: generated in milliseconds, where RSA would cost every test run a noticeable pause.
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(m_dir + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_errorString = QStringLiteral("cannot write ") + extensions.fileName();
        return;
    }
    extensions.write(
        "basicConstraints=critical,CA:FALSE\n"
        "keyUsage=critical,digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n"
        "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    extensions.close();

    // The order matters. Step one makes a self-signed CA certificate and key with CA constraints;
    // step two makes the server key and a signing request; step three signs that request with
    // ca.key into server.pem, using the extensions file, and needs the output of both earlier
    // steps.
    const QList<QStringList> steps = {
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
            QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                        QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("7"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=Quillon Test CA"),
                        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        QStringList{QStringLiteral("req")} + ecKey +
            QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                        QStringLiteral("server.csr"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=localhost")},
        QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                    QStringLiteral("7"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
    };
    for (const QStringList& step : steps) {
        // This stops at the first failing step, with its message left as the error; files from
        // earlier steps stay in the directory.
        m_errorString = runOpenssl(m_dir, step);
        if (!m_errorString.isEmpty()) return;
    }
    // The authority's key is only needed to sign the server certificate once.
    QFile::remove(m_dir + QStringLiteral("/ca.key"));
    QFile::remove(m_dir + QStringLiteral("/ca.srl"));
    QFile::remove(m_dir + QStringLiteral("/server.csr"));
    QFile::remove(extensions.fileName());
    // A final check that the authority just written parses, since isValid() would otherwise report
    // success for an unusable file.
    if (caCertificates().isEmpty()) m_errorString = QStringLiteral("generated CA certificate is unreadable");
}

QList<QSslCertificate> TestCertificates::caCertificates() const {
    return QSslCertificate::fromData(readFile(caPath()), QSsl::Pem);
}

QSslConfiguration TestCertificates::serverConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFile(certificatePath()), QSsl::Pem));
    // The key is read as EC, matching the -newkey ec used in generate(). VerifyNone means the
    // server does not ask clients for certificates.
    configuration.setPrivateKey(QSslKey(readFile(keyPath()), QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

QSslConfiguration TestCertificates::clientConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // setCaCertificates replaces the default trust store, so this client trusts only this
    // authority.
    configuration.setCaCertificates(caCertificates());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

}  // namespace peers
