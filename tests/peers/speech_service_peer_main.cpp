// Standalone speech service for manual runs and end-to-end tests:
//   speech-service-peer [--port N] [--tls [--cert-dir DIR]] [--tokens "Hello,| wor~| world"] ...
// A token ending in "~" is sent as interim (non-final); the next message replaces it.
// Prints the WebSocket URL as the first line (and "CA: <path>" with --tls), then logs to stderr.

#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <cstdio>

#include "tests/peers/peer_cli.h"
#include "tests/peers/speech_service_peer.h"

using namespace peers;

// Builds a token script from the options, hands it and the fault settings to one
// SpeechServicePeer, logs every peer signal and can read commands from stdin. It then listens and
// runs the event loop until the process is killed. The peer, the parser and the notifier are
// locals here, and the lambdas below capture them by reference, so they stay valid until main
// returns.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the real-time speech service."));
    parser.addHelpOption();
    cli::addListenOptions(parser);
    parser.addOption({QStringLiteral("tokens"),
                      QStringLiteral("Tokens, one message each, separated by --separator; one that ends in "
                                     "\"~\" is interim."),
                      QStringLiteral("list")});
    // Tokens are split on this text, so a token that itself contains a comma needs another
    // separator (for example "|").
    parser.addOption({QStringLiteral("separator"), QStringLiteral("Separator of --tokens (default \",\")."),
                      QStringLiteral("text"), QStringLiteral(",")});
    parser.addOption({QStringLiteral("bytes-per-message"),
                      QStringLiteral("Audio bytes before each token message (default 16000, half a second)."),
                      QStringLiteral("bytes"), QStringLiteral("16000")});
    parser.addOption(
        {QStringLiteral("interval-ms"),
         QStringLiteral("Send the token messages at this interval instead of by audio received."),
         QStringLiteral("ms")});
    parser.addOption(
        {QStringLiteral("refuse"), QStringLiteral("Refuse the first N connections."), QStringLiteral("n")});
    parser.addOption({QStringLiteral("refuse-status"),
                      QStringLiteral("HTTP status of a refusal; 0 closes the connection (default 503)."),
                      QStringLiteral("status"), QStringLiteral("503")});
    parser.addOption({QStringLiteral("handshake-delay"), QStringLiteral("Delay every handshake by MS."),
                      QStringLiteral("ms")});
    parser.addOption(
        {QStringLiteral("end-delay"),
         QStringLiteral("Send the last final tokens and \"finished\" MS after the end of the audio."),
         QStringLiteral("ms")});
    parser.addOption(
        {QStringLiteral("drop-after-bytes"),
         QStringLiteral("Cut the connection (no close frame) after N bytes of audio and the token "
                        "messages due by then."),
         QStringLiteral("bytes")});
    parser.addOption({QStringLiteral("commands-on-stdin"),
                      QStringLiteral("Read commands from stdin, one a line: \"end-delay MS\" and "
                                     "\"drop-after-bytes N\" (0: no drop) set those options from then on.")});
    parser.addOption({QStringLiteral("require-bearer"),
                      QStringLiteral("Refuse upgrade requests without \"Authorization: Bearer <key>\".")});
    // process() prints help and exits on --help, and exits with a message on an unknown option, so
    // nothing below runs in those cases.
    parser.process(app);
    cli::logTimes() = parser.isSet(QStringLiteral("log-times"));

    QList<SpeechStep> script;
    const QString separator = parser.value(QStringLiteral("separator"));
    // toLongLong and toInt give 0 for text that is not a number. interval is read even when
    // --interval-ms is absent, but it is only used when byTime is set.
    const qint64 bytesPerMessage = parser.value(QStringLiteral("bytes-per-message")).toLongLong();
    const bool byTime = parser.isSet(QStringLiteral("interval-ms"));
    const int interval = parser.value(QStringLiteral("interval-ms")).toInt();
    if (parser.isSet(QStringLiteral("tokens"))) {
        const QStringList texts = parser.value(QStringLiteral("tokens")).split(separator);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // With byte triggers each step's threshold is cumulative: with the default 16000 and
            // three tokens the steps fire at 16000, 32000 and 48000 bytes of audio. With
            // --interval-ms every step gets the same delay instead.
            const SpeechStep trigger =
                byTime ? SpeechStep::afterDelay(interval) : SpeechStep::afterBytes(bytesPerMessage * (i + 1));
            // "wor~" becomes the token "wor" with final set to false; "Hello," stays as it is and
            // is final. Each message carries exactly one token.
            const bool interim = texts[i].endsWith(u'~');
            script.append(trigger.tokens({{interim ? texts[i].chopped(1) : texts[i], !interim}}));
        }
    }
    // This frozen copy is what dropAfter starts from on every call, so a later stdin
    // "drop-after-bytes" command replaces the earlier drop instead of adding a second one to a
    // script that already has one.
    const QList<SpeechStep> tokenScript = script;
    // Example: steps at 16000, 32000 and 48000 with bytes = 32000 stop the scan at index 2,
    // because of the <=. The message due at exactly 32000 is sent, and then the connection is cut.
    // A script of delay steps stops at index 0, so the drop comes first.
    const auto dropAfter = [&tokenScript](qint64 bytes) {
        // Steps play in order: the drop goes before the first message due after it.
        QList<SpeechStep> steps = tokenScript;
        // 0 or less means no drop; an unset --drop-after-bytes parses to 0 and lands here.
        if (bytes <= 0) return steps;
        qsizetype at = 0;
        while (at < steps.size() && steps[at].trigger == SpeechStep::Trigger::AfterAudioBytes &&
               steps[at].audioBytes <= bytes)
            ++at;
        steps.insert(at, SpeechStep::afterBytes(bytes).drop());
        return steps;
    };
    script = dropAfter(parser.value(QStringLiteral("drop-after-bytes")).toLongLong());

    SpeechServicePeer peer;
    peer.setScript(script);
    // --refuse-status has a default of 503, so it is always a number here; 0 closes the connection
    // instead of answering with a status.
    if (parser.isSet(QStringLiteral("refuse")))
        peer.refuseConnections(parser.value(QStringLiteral("refuse")).toInt(),
                               parser.value(QStringLiteral("refuse-status")).toInt());
    // An absent --handshake-delay or --end-delay reads as an empty string, which becomes 0, so
    // these setters are always called with 0 or more.
    peer.setHandshakeDelay(parser.value(QStringLiteral("handshake-delay")).toInt());
    peer.setRequireBearer(parser.isSet(QStringLiteral("require-bearer")));
    peer.setEndOfAudioDelay(parser.value(QStringLiteral("end-delay")).toInt());

    QObject::connect(&peer, &SpeechServicePeer::connectionAttempted,
                     [](int attempt) { cli::log(QStringLiteral("attempt %1").arg(attempt)); });
    QObject::connect(&peer, &SpeechServicePeer::connectionRefused,
                     [](int attempt) { cli::log(QStringLiteral("attempt %1 refused").arg(attempt)); });
    QObject::connect(&peer, &SpeechServicePeer::clientConnected, [&peer](int index) {
        // The index comes from the signal and is used to look up the recorded connection, so that
        // its request headers can be read.
        const bool bearer = !peer.connections()[index].header("Authorization").isEmpty();
        cli::log(QStringLiteral("connection %1 open%2").arg(index).arg(bearer ? " (bearer key)" : ""));
    });
    QObject::connect(&peer, &SpeechServicePeer::configReceived, [](int index, const QJsonObject& config) {
        QJsonObject shown = config;
        shown.remove(QStringLiteral("api_key"));  // keys stay out of logs
        cli::log(QStringLiteral("connection %1 config %2")
                     .arg(index)
                     .arg(QString::fromUtf8(QJsonDocument(shown).toJson(QJsonDocument::Compact))));
    });
    QObject::connect(&peer, &SpeechServicePeer::audioReceived, [&peer](int index, qint64) {
        // The check is on the frame count, so the line is logged once per connection, when its
        // first frame is stored, not for each frame.
        if (peer.connections()[index].audioFrames.size() == 1)
            cli::log(QStringLiteral("connection %1 first audio frame").arg(index));
    });
    QObject::connect(&peer, &SpeechServicePeer::messageSent, [](int index, const QByteArray& text) {
        cli::log(QStringLiteral("connection %1 sent %2").arg(index).arg(QString::fromUtf8(text)));
    });
    QObject::connect(&peer, &SpeechServicePeer::endOfAudio, [&peer](int index) {
        cli::log(QStringLiteral("connection %1 end of audio after %2 bytes")
                     .arg(index)
                     .arg(peer.connections()[index].audioBytes));
    });
    QObject::connect(&peer, &SpeechServicePeer::clientDisconnected,
                     [](int index) { cli::log(QStringLiteral("connection %1 closed").arg(index)); });

    // The notifier always exists, but it is enabled only with --commands-on-stdin, so stdin is
    // read only when asked for.
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    commands.setEnabled(parser.isSet(QStringLiteral("commands-on-stdin")));
    QByteArray pending;  // stdin read so far, up to its last full line
    // simplified() collapses runs of whitespace and drops a trailing '\r', so "end-delay   500\r"
    // still splits into two words. Lines that are not exactly two words, and unknown commands, are
    // ignored. A value that is not a number becomes 0: no end delay, or dropAfter's no-drop
    // script.
    const auto runCommand = [&peer, &dropAfter](const QString& line) {
        const QStringList words = line.simplified().split(u' ');
        if (words.size() != 2) return;
        if (words[0] == QLatin1String("end-delay")) {
            peer.setEndOfAudioDelay(words[1].toInt());
            cli::log(QStringLiteral("end delay now %1 ms").arg(words[1].toInt()));
        } else if (words[0] == QLatin1String("drop-after-bytes")) {
            peer.setScript(dropAfter(words[1].toLongLong()));
            cli::log(QStringLiteral("dropping after %1 bytes").arg(words[1].toLongLong()));
        }
    };
    // Reads at most 512 bytes per wakeup and keeps any partial line in pending until its newline
    // arrives. For example, "end-delay 5" followed later by "00\n" runs one command, "end-delay
    // 500". Text after the last newline at end of input never runs.
    QObject::connect(&commands, &QSocketNotifier::activated, [&commands, &pending, &runCommand] {
        char chunk[512];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // At end of input (0) or on a read error (-1), the notifier is disabled, because stdin
        // would otherwise keep reporting readable and wake this slot forever.
        if (n <= 0) {
            commands.setEnabled(false);
            return;
        }
        pending.append(chunk, qsizetype(n));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            runCommand(QString::fromUtf8(pending.left(end)));
            // The newline itself is removed too, so the next indexOf looks for the following line.
            pending.remove(0, end + 1);
        }
    });

    // This is empty unless TLS was asked for; certificates.get() then passes a null pointer to
    // announce, which then does not print the CA line.
    const auto certificates = cli::certificates(parser);
    const bool listening = certificates
                               ? peer.listenTls(certificates->serverConfiguration(), cli::port(parser))
                               : peer.listen(cli::port(parser));
    // Returning before exec() ends the process with status 1 and no URL printed, so a script
    // waiting for the first line sees the process exit instead.
    if (!listening) {
        cli::log(QStringLiteral("cannot listen: ") + peer.errorString());
        return 1;
    }
    cli::announce(peer.url().toString(), certificates.get());
    return app.exec();
}
