// Standalone backend for manual runs and end-to-end tests:
//   backend-peer [--port N] [--tls [--cert-dir DIR]] [--fault PATH=STATUS] [--delay PATH=MS] ...
// Prints the base URL as the first line (and "CA: <path>" with --tls), then one line per request on
// stderr.

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>

#include "tests/peers/backend_peer.h"
#include "tests/peers/peer_cli.h"

using namespace peers;

namespace {

// "PATH=VALUE" → (PATH, VALUE as a number); exits on anything else.
QPair<QString, int> pathAndNumber(const QString& option, const QString& text) {
    // The last '=' splits the text, so "/api/users=500" gives the path "/api/users" and the number
    // 500, and a path holding its own '=' still keeps it.
    const qsizetype equals = text.lastIndexOf(QLatin1Char('='));
    bool ok = false;
    // With no '=', or one at the very start, `ok` stays false and the option is refused, as it is
    // when the part after '=' is not an integer ("/run=abc").
    const int number = equals > 0 ? text.mid(equals + 1).toInt(&ok) : 0;
    // A path must begin with '/', so a value given without one stops the run with exit status 2
    // instead of setting a fault no request can match.
    if (!ok || !text.startsWith(QLatin1Char('/'))) {
        cli::log(QStringLiteral("--%1 expects PATH=NUMBER, got %2").arg(option, text));
        std::exit(2);
    }
    return {text.left(equals), number};
}

// Any unreadable file or invalid JSON ends the process with status 2 before the peer listens, so a
// typo never starts a backend with silent defaults.
QJsonDocument readJson(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        cli::log(QStringLiteral("cannot read ") + path);
        std::exit(2);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // fromJson gives a null document on a parse error, and `error` then names what failed and
    // where.
    if (document.isNull()) {
        cli::log(QStringLiteral("%1: %2").arg(path, error.errorString()));
        std::exit(2);
    }
    return document;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Quillon backend."));
    parser.addHelpOption();
    cli::addListenOptions(parser);
    parser.addOption({QStringLiteral("modes"),
                      QStringLiteral("JSON file with the array of post-processing modes."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("sub-data"),
                      QStringLiteral("JSON file with the \"subData\" object for every user."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("fault"), QStringLiteral("Answer PATH with STATUS (repeatable)."),
                      QStringLiteral("PATH=STATUS")});
    parser.addOption({QStringLiteral("delay"),
                      QStringLiteral("Answer PATH after MS milliseconds (repeatable)."),
                      QStringLiteral("PATH=MS")});
    parser.addOption(
        {QStringLiteral("hang"), QStringLiteral("Never answer PATH (repeatable)."), QStringLiteral("PATH")});
    parser.process(app);
    cli::logTimes() = parser.isSet(QStringLiteral("log-times"));

    BackendPeer peer;
    if (parser.isSet(QStringLiteral("modes"))) {
        // `array()` yields an empty array when the file holds an object, so such a file leaves the
        // mode catalogue empty rather than failing.
        peer.setModes(readJson(parser.value(QStringLiteral("modes"))).array());
    } else {
        // Without --modes the peer offers two modes: one with a target language and one without,
        // so both kinds of catalogue entry are present.
        peer.setModes(
            {BackendPeer::mode(QStringLiteral("translate-de"), QStringLiteral("Translate to German"),
                               QStringLiteral("DE"), QStringLiteral("#FF9500"), {}, QStringLiteral("German")),
             BackendPeer::mode(QStringLiteral("email"), QStringLiteral("Polished e-mail"),
                               QStringLiteral("Email"), QStringLiteral("#007AFF"))});
    }
    // Likewise `object()` is empty when the file holds an array.
    if (parser.isSet(QStringLiteral("sub-data")))
        peer.setDefaultSubData(readJson(parser.value(QStringLiteral("sub-data"))).object());
    // setFault inserts into a table keyed by path, so a later --fault, --delay or --hang for the
    // same path replaces an earlier one; hangs are set last and win.
    for (const QString& text : parser.values(QStringLiteral("fault"))) {
        const auto [path, status] = pathAndNumber(QStringLiteral("fault"), text);
        peer.setFault(path, BackendFault::status(status));
    }
    for (const QString& text : parser.values(QStringLiteral("delay"))) {
        const auto [path, ms] = pathAndNumber(QStringLiteral("delay"), text);
        peer.setFault(path, BackendFault::delay(ms));
    }
    // Nothing here calls releaseHeld, so these requests stay unanswered until the client gives up
    // or the process ends.
    for (const QString& path : parser.values(QStringLiteral("hang")))
        peer.setFault(path, BackendFault::hold());

    // Arrival too, so a timing can tell the peer's own share from the caller's.
    if (cli::logTimes())
        QObject::connect(&peer, &BackendPeer::requestReceived,
                         [](const QString& method, const QString& path) {
                             cli::log(QStringLiteral("%1 %2 <- request").arg(method, path));
                         });
    QObject::connect(&peer, &BackendPeer::replied,
                     [](const QString& method, const QString& path, int status) {
                         // A status of 0 is logged as "dropped".
                         cli::log(QStringLiteral("%1 %2 -> %3")
                                      .arg(method, path, status ? QString::number(status) : "dropped"));
                     });

    // Null without TLS options; `get()` then passes a null pointer to announce, which prints no CA
    // line.
    const auto certificates = cli::certificates(parser);
    const bool listening = certificates
                               ? peer.listenTls(certificates->serverConfiguration(), cli::port(parser))
                               : peer.listen(cli::port(parser));
    if (!listening) {
        cli::log(QStringLiteral("cannot listen: ") + peer.errorString());
        return 1;
    }
    cli::announce(peer.baseUrl(), certificates.get());
    // The peer serves until the process is stopped.
    return app.exec();
}
