#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace peers {

// A throwaway certificate authority and a server certificate for 127.0.0.1 and localhost, made with
// the openssl command-line tool when first needed. Nothing here is ever committed: the files live in a
// temporary directory (or a directory the caller names) and are valid for a few days only.
class TestCertificates {
public:
    // Generates into a fresh temporary directory that is removed with this object.
    TestCertificates();
    // Generates into `dir` (created when missing); files already there are reused, so a standalone
    // peer can be restarted without the app having to trust a new authority.
    explicit TestCertificates(const QString& dir);

    // One set for the whole process, generated on first use. Throws std::runtime_error when openssl
    // fails, so a test that needs TLS fails loudly instead of silently running in plain text.
    static const TestCertificates& shared();

    bool isValid() const { return m_errorString.isEmpty(); }
    QString errorString() const { return m_errorString; }

    QString directory() const { return m_dir; }
    // PEM file of the authority: what the app is told to trust (QUILLON_CA_CERTS).
    QString caPath() const;
    QString certificatePath() const;
    QString keyPath() const;

    QList<QSslCertificate> caCertificates() const;
    // Server side: the certificate and its private key.
    QSslConfiguration serverConfiguration() const;
    // Client side: verifies the peer against this authority only.
    QSslConfiguration clientConfiguration() const;

private:
    void generate();

    std::unique_ptr<QTemporaryDir> m_temporary;
    QString m_dir;
    QString m_errorString;
};

}  // namespace peers
