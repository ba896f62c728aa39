#pragma once

#include <QCommandLineParser>
#include <QDateTime>
#include <QSslConfiguration>
#include <QString>
#include <cstdio>
#include <memory>

#include "tests/peers/test_certificates.h"

// Shared bits of the standalone peers: the listening options and the first lines on stdout, which
// scripts read to find the URL (and the CA to trust).
namespace peers::cli {

inline void addListenOptions(QCommandLineParser& parser) {
    parser.addOption({QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                      QStringLiteral("port"), QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("tls"), QStringLiteral("Serve TLS with a throwaway certificate authority.")});
    parser.addOption(
        {QStringLiteral("log-times"),
         QStringLiteral("Start every log line with \"@<milliseconds since the epoch> \" (timings).")});
    parser.addOption(
        {QStringLiteral("cert-dir"),
         QStringLiteral("Keep the TLS files in this directory and reuse them on the next start."),
         QStringLiteral("dir")});
}

// The certificates for --tls; null without it. Exits with a message when they cannot be made.
inline std::unique_ptr<TestCertificates> certificates(const QCommandLineParser& parser) {
    if (!parser.isSet(QStringLiteral("tls"))) return nullptr;
    auto certificates = parser.isSet(QStringLiteral("cert-dir"))
                            ? std::make_unique<TestCertificates>(parser.value(QStringLiteral("cert-dir")))
                            : std::make_unique<TestCertificates>();
    if (!certificates->isValid()) {
        std::fprintf(stderr, "cannot create TLS certificates: %s\n", qPrintable(certificates->errorString()));
        std::exit(1);
    }
    return certificates;
}

inline quint16 port(const QCommandLineParser& parser) {
    bool ok = false;
    const uint value = parser.value(QStringLiteral("port")).toUInt(&ok);
    if (!ok || value > 65535) {
        std::fprintf(stderr, "invalid --port\n");
        std::exit(2);
    }
    return quint16(value);
}

inline void printLine(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

inline void announce(const QString& url, const TestCertificates* certificates) {
    printLine(url);
    if (certificates) printLine(QStringLiteral("CA: ") + certificates->caPath());
}

// Set from --log-times once the options are parsed.
inline bool& logTimes() {
    static bool enabled = false;
    return enabled;
}

inline void log(const QString& line) {
    const QString stamp =
        logTimes() ? QStringLiteral("@%1 ").arg(QDateTime::currentMSecsSinceEpoch()) : QString();
    std::fputs(qPrintable(stamp + line + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

}  // namespace peers::cli
