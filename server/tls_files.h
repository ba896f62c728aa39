#pragma once

#include <QSslConfiguration>
#include <QString>
#include <optional>

// The server side of TLS from PEM files: the certificate chain (the server's
// own first) and its private key (RSA or EC, unencrypted). None, with `error`
// set, when a file is missing or the two do not make a usable pair.
std::optional<QSslConfiguration> serverTlsFromFiles(const QString& certificatePath, const QString& keyPath,
                                                    QString* error);
