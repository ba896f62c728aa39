#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

// How one server runs: from its command line, each option with an
// environment variable of the same meaning as fallback.
struct ServerSettings {
    QHostAddress listenAddress = QHostAddress(QHostAddress::LocalHost);  // both ports
    quint16 port = 0;                                                    // backend API; 0: any free port
    quint16 speechPort = 0;                                              // speech WebSocket; 0: any free port
    QString tlsCertificatePath;                   // PEM chain; with the key, both ports serve TLS
    QString tlsKeyPath;                           // PEM private key
    QString dataDir;                              // holds server.sqlite
    QString database;                             // postgresql://…; empty: SQLite in dataDir
    QUrl userInfoUrl;                             // the identity provider's userinfo endpoint
    qint64 monthlyAllowanceSeconds = 100 * 3600;  // negative: no limit
    int tokenCacheSeconds = 30;
    int speechKeyTtlSeconds = 300;
    int maxSpeechStreams = realTimeSpeechStreams();  // simultaneous recognising streams; past it 503
    int speechIdleSeconds = 20;   // a stream without audio or keepalive this long is closed
    int speechConfigSeconds = 5;  // from connect to the configuration message
    int speechBurstSeconds = 30;  // how far audio may run ahead of real time
    int maxHeaderBytes = 16 * 1024;
    qint64 maxBodyBytes = 1 << 20;
    int httpIdleSeconds = 30;     // a connection with nothing asked is closed
    int httpRequestSeconds = 10;  // a request must arrive whole within this

    // What the store opens: the PostgreSQL URL, else the SQLite file.
    QString databaseLocation() const;

    // How many streams this machine recognises at once while each stays
    // real-time: its cores over the measured cost of one stream.
    static int realTimeSpeechStreams();

    // Settings from `arguments` (argv); none with `error` set when they do not make sense.
    static std::optional<ServerSettings> parse(const QStringList& arguments, QString* error);
};
