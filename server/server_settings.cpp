#include "server/server_settings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

QString fallback(const char* variable, const QString& otherwise = {}) {
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? otherwise : value;
}

// A whole-number option: its name, help, environment fallback, range and where it goes.
struct NumberOption {
    const char* name;
    const char* help;
    const char* variable;
    qint64 low;
    qint64 high;
    std::function<void(ServerSettings&, qint64)> store;
    std::function<qint64(const ServerSettings&)> initial;
};

}  // namespace

int ServerSettings::realTimeSpeechStreams() {
    // One stream costs a real-time factor of about 0.31-0.36 of a core
    // (bench_recognition_accuracy); with the event loop and bursts, 0.45.
    // On 2 cores bench_concurrent_streams had every final within 1 s at 4
    // streams and 4.5 s late at 6.
    constexpr double kCoresPerStream = 0.45;
    return std::max(1, int(QThread::idealThreadCount() / kCoresPerStream));
}

QString ServerSettings::databaseLocation() const {
    if (!database.isEmpty()) return database;
    return QDir(dataDir).filePath(QStringLiteral("server.sqlite"));
}

std::optional<ServerSettings> ServerSettings::parse(const QStringList& arguments, QString* error) {
#define QUILLON_FIELD(field)                                             \
    [](ServerSettings& s, qint64 v) { s.field = decltype(s.field)(v); }, \
        [](const ServerSettings& s) { return qint64(s.field); }
    const std::vector<NumberOption> numbers = {
        {"port", "Port of the backend API (0: any free one).", "QUILLON_SERVER_PORT", 0, 65535,
         QUILLON_FIELD(port)},
        {"speech-port", "Port of the speech WebSocket (0: any free one).", "QUILLON_SERVER_SPEECH_PORT", 0,
         65535, QUILLON_FIELD(speechPort)},
        {"allowance-seconds", "Monthly dictation allowance per user, in seconds (-1: no limit).",
         "QUILLON_SERVER_ALLOWANCE_SECONDS", -1, qint64(1) << 40, QUILLON_FIELD(monthlyAllowanceSeconds)},
        {"token-cache-seconds",
         "How long an accepted access token is trusted without asking the identity provider again.",
         "QUILLON_SERVER_TOKEN_CACHE_SECONDS", 0, 3600, QUILLON_FIELD(tokenCacheSeconds)},
        {"speech-key-ttl-seconds", "How long a temporary speech key can open a stream.",
         "QUILLON_SERVER_SPEECH_KEY_TTL_SECONDS", 1, 24 * 3600, QUILLON_FIELD(speechKeyTtlSeconds)},
        {"max-speech-streams",
         "Simultaneous speech streams; more are refused. The default keeps every stream real-time on "
         "this machine's cores.",
         "QUILLON_SERVER_MAX_SPEECH_STREAMS", 1, 1024, QUILLON_FIELD(maxSpeechStreams)},
        {"speech-idle-seconds",
         "How long a speech stream may send neither audio nor keepalive before it is closed.",
         "QUILLON_SERVER_SPEECH_IDLE_SECONDS", 1, 3600, QUILLON_FIELD(speechIdleSeconds)},
        {"speech-config-seconds", "How long a new speech socket may take to send its configuration.",
         "QUILLON_SERVER_SPEECH_CONFIG_SECONDS", 1, 600, QUILLON_FIELD(speechConfigSeconds)},
        {"speech-burst-seconds", "How many seconds of audio a stream may send ahead of real time.",
         "QUILLON_SERVER_SPEECH_BURST_SECONDS", 1, 3600, QUILLON_FIELD(speechBurstSeconds)},
        {"max-header-bytes", "Largest request line and headers accepted (431 past it).",
         "QUILLON_SERVER_MAX_HEADER_BYTES", 1024, 1 << 20, QUILLON_FIELD(maxHeaderBytes)},
        {"max-body-bytes", "Largest request body accepted (413 past it).", "QUILLON_SERVER_MAX_BODY_BYTES",
         1024, qint64(1) << 30, QUILLON_FIELD(maxBodyBytes)},
        {"http-idle-seconds", "How long a connection may stay open with no request under way.",
         "QUILLON_SERVER_HTTP_IDLE_SECONDS", 1, 3600, QUILLON_FIELD(httpIdleSeconds)},
        {"http-request-seconds", "How long a request may take to arrive whole (408 past it).",
         "QUILLON_SERVER_HTTP_REQUEST_SECONDS", 1, 3600, QUILLON_FIELD(httpRequestSeconds)},
    };
#undef QUILLON_FIELD

    ServerSettings settings;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quillon's backend and speech service."));
    parser.addHelpOption();
    std::vector<QCommandLineOption> numberOptions;
    for (const NumberOption& number : numbers) {
        numberOptions.emplace_back(QString::fromLatin1(number.name), QString::fromLatin1(number.help),
                                   QStringLiteral("N"),
                                   fallback(number.variable, QString::number(number.initial(settings))));
        parser.addOption(numberOptions.back());
    }
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Folder of the database."),
                                     QStringLiteral("DIR"), fallback("QUILLON_SERVER_DATA_DIR"));
    const QCommandLineOption userInfo(QStringLiteral("userinfo-url"),
                                      QStringLiteral("The identity provider's userinfo endpoint."),
                                      QStringLiteral("URL"), fallback("QUILLON_SERVER_USERINFO_URL"));
    const QCommandLineOption listenAddress(
        QStringLiteral("listen-address"), QStringLiteral("Address both ports listen on (127.0.0.1)."),
        QStringLiteral("ADDRESS"), fallback("QUILLON_SERVER_LISTEN_ADDRESS", QStringLiteral("127.0.0.1")));
    const QCommandLineOption tlsCertificate(
        QStringLiteral("tls-cert"), QStringLiteral("PEM certificate chain: both ports serve TLS with it."),
        QStringLiteral("FILE"), fallback("QUILLON_SERVER_TLS_CERT"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("PEM private key of the TLS certificate."),
                                    QStringLiteral("FILE"), fallback("QUILLON_SERVER_TLS_KEY"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("postgresql://USER[:PASSWORD]@HOST[:PORT]/NAME[?OPTION=VALUE…] shared by several "
                       "servers; default: the SQLite file in the data folder."),
        QStringLiteral("URL"), fallback("QUILLON_SERVER_DATABASE"));
    parser.addOptions({dataDir, userInfo, listenAddress, tlsCertificate, tlsKey, database});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        *error = parser.helpText();
        return std::nullopt;
    }

    for (size_t i = 0; i < numbers.size(); ++i) {
        bool ok = false;
        const qint64 value = parser.value(numberOptions[i]).toLongLong(&ok);
        if (!ok || value < numbers[i].low || value > numbers[i].high) {
            *error = QStringLiteral("--%1 must be a number from %2 to %3")
                         .arg(QString::fromLatin1(numbers[i].name))
                         .arg(numbers[i].low)
                         .arg(numbers[i].high);
            return std::nullopt;
        }
        numbers[i].store(settings, value);
    }

    settings.dataDir = parser.value(dataDir);
    if (settings.dataDir.isEmpty()) {
        settings.dataDir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                               .filePath(QStringLiteral("quillon/server"));
    }
    if (!settings.listenAddress.setAddress(parser.value(listenAddress))) {
        *error = QStringLiteral("--listen-address must be an IP address");
        return std::nullopt;
    }
    settings.tlsCertificatePath = parser.value(tlsCertificate);
    settings.tlsKeyPath = parser.value(tlsKey);
    if (settings.tlsCertificatePath.isEmpty() != settings.tlsKeyPath.isEmpty()) {
        *error = QStringLiteral("--tls-cert and --tls-key go together");
        return std::nullopt;
    }
    settings.database = parser.value(database);
    if (!settings.database.isEmpty() && !settings.database.startsWith(u"postgresql://") &&
        !settings.database.startsWith(u"postgres://")) {
        *error = QStringLiteral("--database must be a postgresql:// URL");
        return std::nullopt;
    }
    settings.userInfoUrl = QUrl(parser.value(userInfo));
    const QString scheme = settings.userInfoUrl.scheme();
    if (!settings.userInfoUrl.isValid() || (scheme != u"https" && scheme != u"http") ||
        settings.userInfoUrl.host().isEmpty()) {
        *error = QStringLiteral(
            "--userinfo-url must name the identity provider's userinfo endpoint (http or https)");
        return std::nullopt;
    }
    return settings;
}
