#include "server/server_settings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

namespace {

QString fallback(const char* variable, const QString& otherwise = {}) {
    const QString value = qEnvironmentVariable(variable);
    return value.isEmpty() ? otherwise : value;
}

}  // namespace

QString ServerSettings::databasePath() const {
    return QDir(dataDir).filePath(QStringLiteral("server.sqlite"));
}

std::optional<ServerSettings> ServerSettings::parse(const QStringList& arguments, QString* error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quillon's local backend and speech service on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port on 127.0.0.1 (0: any free one)."), QStringLiteral("N"),
                                  fallback("QUILLON_SERVER_PORT", QStringLiteral("0")));
    const QCommandLineOption speechPort(
        QStringLiteral("speech-port"),
        QStringLiteral("Port of the speech WebSocket on 127.0.0.1 (0: any free one)."), QStringLiteral("N"),
        fallback("QUILLON_SERVER_SPEECH_PORT", QStringLiteral("0")));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QStringLiteral("Folder of the database."),
                                     QStringLiteral("DIR"), fallback("QUILLON_SERVER_DATA_DIR"));
    const QCommandLineOption userInfo(QStringLiteral("userinfo-url"),
                                      QStringLiteral("The identity provider's userinfo endpoint."),
                                      QStringLiteral("URL"), fallback("QUILLON_SERVER_USERINFO_URL"));
    const QCommandLineOption allowance(
        QStringLiteral("allowance-seconds"),
        QStringLiteral("Monthly dictation allowance per user, in seconds."), QStringLiteral("S"),
        fallback("QUILLON_SERVER_ALLOWANCE_SECONDS", QStringLiteral("360000")));
    const QCommandLineOption tokenCache(
        QStringLiteral("token-cache-seconds"),
        QStringLiteral("How long an accepted access token is trusted without asking "
                       "the identity provider again."),
        QStringLiteral("S"), fallback("QUILLON_SERVER_TOKEN_CACHE_SECONDS", QStringLiteral("30")));
    const QCommandLineOption keyTtl(QStringLiteral("speech-key-ttl-seconds"),
                                    QStringLiteral("How long a temporary speech key can open a stream."),
                                    QStringLiteral("S"),
                                    fallback("QUILLON_SERVER_SPEECH_KEY_TTL_SECONDS", QStringLiteral("300")));
    const QCommandLineOption maxStreams(
        QStringLiteral("max-speech-streams"),
        QStringLiteral("Simultaneous speech streams; more are refused (each holds a loaded model)."),
        QStringLiteral("N"), fallback("QUILLON_SERVER_MAX_SPEECH_STREAMS", QStringLiteral("16")));
    const QCommandLineOption idle(
        QStringLiteral("speech-idle-seconds"),
        QStringLiteral("How long a speech stream may send neither audio nor keepalive before it is closed."),
        QStringLiteral("S"), fallback("QUILLON_SERVER_SPEECH_IDLE_SECONDS", QStringLiteral("20")));
    parser.addOptions({port, speechPort, dataDir, userInfo, allowance, tokenCache, keyTtl, maxStreams, idle});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        *error = parser.helpText();
        return std::nullopt;
    }

    ServerSettings settings;
    bool ok = false;
    const auto number = [&](const QCommandLineOption& option, qint64 low,
                            qint64 high) -> std::optional<qint64> {
        const qint64 value = parser.value(option).toLongLong(&ok);
        if (!ok || value < low || value > high) {
            *error = QStringLiteral("--%1 must be a number from %2 to %3")
                         .arg(option.names().first())
                         .arg(low)
                         .arg(high);
            return std::nullopt;
        }
        return value;
    };
    const auto portValue = number(port, 0, 65535);
    const auto speechPortValue = portValue ? number(speechPort, 0, 65535) : std::nullopt;
    const auto allowanceValue = speechPortValue ? number(allowance, 0, qint64(1) << 40) : std::nullopt;
    const auto cacheValue = allowanceValue ? number(tokenCache, 0, 3600) : std::nullopt;
    const auto ttlValue = cacheValue ? number(keyTtl, 1, 24 * 3600) : std::nullopt;
    const auto streamsValue = ttlValue ? number(maxStreams, 1, 1024) : std::nullopt;
    const auto idleValue = streamsValue ? number(idle, 1, 3600) : std::nullopt;
    if (!idleValue) return std::nullopt;
    settings.port = quint16(*portValue);
    settings.speechPort = quint16(*speechPortValue);
    settings.monthlyAllowanceSeconds = *allowanceValue;
    settings.tokenCacheSeconds = int(*cacheValue);
    settings.speechKeyTtlSeconds = int(*ttlValue);
    settings.maxSpeechStreams = int(*streamsValue);
    settings.speechIdleSeconds = int(*idleValue);

    settings.dataDir = parser.value(dataDir);
    if (settings.dataDir.isEmpty()) {
        settings.dataDir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                               .filePath(QStringLiteral("quillon/server"));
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
