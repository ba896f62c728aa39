/*
 * Tests three configuration paths: parsing env-file text, loading a file through the static
 * EnvConfig calls, and AppConfig's build-time values and extra CA certificates. The parser rows
 * pair input text with the expected key/value hash and the 1-based lines that must draw a skip
 * warning. The loader test walks EnvConfig from unloaded, through a failed load, to a loaded file.
 * The AppConfig test sets or unsets one environment variable per row and compares the matching
 * getter. The certificate test serves HTTPS under two throwaway authorities and checks that only
 * the installed one becomes trusted. The files written by these tests go under dir.
 */
#include <QFile>
#include <QRegularExpression>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTest>

#include "app/global/app_config.h"
#include "app/platform/env_loader.h"
#include "app/services/network/backend_http_client.h"
#include "tests/peers/test_certificates.h"
#include "tests/platform/http_responder.h"
#include "tests/support/coro_wait.h"

using Values = QHash<QString, QString>;
// Registers the hash type so it can be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(Values)

class ConfigurationTest : public QObject {
    Q_OBJECT

private slots:
    void parsesEnvText_data();
    void parsesEnvText();
    void loadsFileAndNamesMissingKeys();
    void buildTimeValuesYieldToEnvironment_data();
    void buildTimeValuesYieldToEnvironment();
    void extraCaCertificatesAreTrusted();

private:
    // One temporary directory for the whole test object. The loader test and the certificate test
    // both write their files under it, and QTemporaryDir deletes it on destruction.
    QTemporaryDir dir;
};

void ConfigurationTest::parsesEnvText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Values>("expected");
    // 1-based line numbers that must each produce a skip warning. parsesEnvText turns each one
    // into an ignoreMessage, so an expected warning that never comes fails the row.
    QTest::addColumn<QList<int>>("skippedLines");

    QTest::newRow("plain") << QByteArray("AUTHENTIK_URL=https://auth.example.com\nAUTHENTIK_SLUG=quillon")
                           << Values{{"AUTHENTIK_URL", "https://auth.example.com"},
                                     {"AUTHENTIK_SLUG", "quillon"}}
                           << QList<int>{};
    // Traced: "A=1 # note" gives "1" because a '#' after whitespace starts a comment. "B=x#y"
    // keeps '#' because no space comes before it. Spaces around the key and value are trimmed. "E=
    // # none" leaves an empty value.
    QTest::newRow("comments and blanks")
        << QByteArray(
               "# settings\n\n   \n  # indented\nA=1 # note\nB=x#y\nC = spaced value \nD=\nE= # none\n")
        << Values{{"A", "1"}, {"B", "x#y"}, {"C", "spaced value"}, {"D", ""}, {"E", ""}} << QList<int>{};
    // A leading "export" followed by a space or a tab is dropped. "exported=3" only starts with
    // that word, so its key is kept whole.
    QTest::newRow("export") << QByteArray("export A=1\nexport\tB=2\nexported=3\n")
                            << Values{{"A", "1"}, {"B", "2"}, {"exported", "3"}} << QList<int>{};
    QTest::newRow("quotes") << QByteArray(
                                   "A=\"hash # kept\"\nB='raw $X \\n'\nC=\"esc \\\"q\\\" \\\\ \\n.\" # c\n"
                                   "D=\"\"\nE=  'padded '  \nF=\"a=b\"")
                            << Values{{"A", "hash # kept"},      {"B", "raw $X \\n"},
                                      {"C", "esc \"q\" \\ \n."}, {"D", ""},
                                      {"E", "padded "},          {"F", "a=b"}}
                            << QList<int>{};
    // Only the first '=' splits key from value, and the bytes are decoded as UTF-8.
    QTest::newRow("value with equals and unicode")
        << QByteArray("URL=https://x.example/?a=b=c\nNAME=Zoë 你好\n")
        << Values{{"URL", "https://x.example/?a=b=c"}, {"NAME", QStringLiteral("Zoë 你好")}} << QList<int>{};
    // A UTF-8 byte-order mark at the start and the '\r' of each CRLF ending are dropped before
    // parsing.
    QTest::newRow("crlf and bom") << QByteArray(
                                         "\xEF\xBB\xBF"
                                         "A=1\r\nB='2'\r\n")
                                  << Values{{"A", "1"}, {"B", "2"}} << QList<int>{};
    // A repeated key does not warn. The later assignment replaces the earlier one.
    QTest::newRow("later line wins") << QByteArray("A=1\nA=2\n") << Values{{"A", "2"}} << QList<int>{};
    QTest::newRow("junk skipped")
        << QByteArray("A=1\njust words\n=novalue\n1BAD=x\nB=\"unterminated\nC='x' trailing\nexport\nD=ok\n")
        << Values{{"A", "1"}, {"D", "ok"}} << QList<int>{2, 3, 4, 5, 6, 7};
}

void ConfigurationTest::parsesEnvText() {
    QFETCH(QByteArray, text);
    QFETCH(Values, expected);
    QFETCH(QList<int>, skippedLines);
    // The warning names the source as the second argument to parse gives it, here "test.env".
    for (int line : skippedLines) {
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(
                QStringLiteral("⚠️ config: line %1 of test.env is not KEY=VALUE, skipped").arg(line)));
    }
    // QHash equality ignores order but needs exactly the same keys, so any extra parsed key fails
    // the row.
    QCOMPARE(EnvConfig::parse(text, QStringLiteral("test.env")), expected);
}

void ConfigurationTest::loadsFileAndNamesMissingKeys() {
    // EnvConfig is used only through static calls, so reset returns it to unloaded whatever ran
    // before.
    EnvConfig::reset();
    try {
        // get before any load throws ConfigError, and its message names the requested key.
        EnvConfig::get(QStringLiteral("AUTHENTIK_URL"));
        QFAIL("get before load must fail");
    } catch (const ConfigError& error) {
        QVERIFY2(error.message().contains(QStringLiteral("AUTHENTIK_URL")), qPrintable(error.message()));
    }

    // The parent folder "absent" is never created, so the load cannot open the file. The error
    // must carry the full path.
    const QString missingPath = dir.filePath(QStringLiteral("absent/.env"));
    try {
        EnvConfig::load(missingPath);
        QFAIL("loading a missing file must fail");
    } catch (const ConfigError& error) {
        QVERIFY2(error.message().contains(missingPath), qPrintable(error.message()));
    }
    // A failed load must leave EnvConfig unloaded, not partly filled.
    QVERIFY(!EnvConfig::isLoaded());

    const QString path = dir.filePath(QStringLiteral(".env"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The quoted slug checks that quote stripping also applies to file loading, not only to parse.
    file.write("AUTHENTIK_URL=https://auth.example.com\nAUTHENTIK_SLUG=\"quillon\"\n");
    file.close();
    EnvConfig::load(path);
    QCOMPARE(EnvConfig::get(QStringLiteral("AUTHENTIK_SLUG")), QStringLiteral("quillon"));
    // value returns an optional. It is nullopt for an absent key, where get would throw.
    QCOMPARE(EnvConfig::value(QStringLiteral("AUTHENTIK_URL")),
             std::optional<QString>(u"https://auth.example.com"_qs));
    QCOMPARE(EnvConfig::value(QStringLiteral("AUTHENTIK_USERINFO_URL")), std::nullopt);
    try {
        EnvConfig::get(QStringLiteral("AUTHENTIK_CLIENT_ID"));
        QFAIL("a missing key must fail");
    } catch (const ConfigError& error) {
        // The message names the file as ".env" only, not the temporary directory path.
        QCOMPARE(error.message(), QStringLiteral("Missing configuration key AUTHENTIK_CLIENT_ID in .env"));
    }
}

void ConfigurationTest::buildTimeValuesYieldToEnvironment_data() {
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("override");  // null: unset
    QTest::addColumn<QString>("expected");

    // Defaults are compile-time macros, so these rows hold whatever the build defined.
    QTest::newRow("backend default") << QByteArray("QUILLON_BACKEND_URL") << QString()
                                     << QStringLiteral(QUILLON_DEFAULT_BACKEND_URL);
    // One trailing slash is trimmed. The doh row shows that a doubled slash is trimmed as well.
    QTest::newRow("backend override, slash dropped")
        << QByteArray("QUILLON_BACKEND_URL") << QStringLiteral("http://127.0.0.1:8080/")
        << QStringLiteral("http://127.0.0.1:8080");
    // A whitespace-only value counts as unset, so the build default applies.
    QTest::newRow("blank override ignored") << QByteArray("QUILLON_BACKEND_URL") << QStringLiteral("  ")
                                            << QStringLiteral(QUILLON_DEFAULT_BACKEND_URL);
    QTest::newRow("speech default") << QByteArray("QUILLON_SPEECH_URL") << QString()
                                    << QStringLiteral(QUILLON_DEFAULT_SPEECH_URL);
    QTest::newRow("speech override") << QByteArray("QUILLON_SPEECH_URL")
                                     << QStringLiteral("ws://127.0.0.1:9/transcribe-websocket/")
                                     << QStringLiteral("ws://127.0.0.1:9/transcribe-websocket");
    QTest::newRow("doh override") << QByteArray("QUILLON_DOH_URL") << QStringLiteral("https://dns.example//")
                                  << QStringLiteral("https://dns.example");
    QTest::newRow("pin default") << QByteArray("QUILLON_DIAGNOSTICS_PIN") << QString()
                                 << QStringLiteral(QUILLON_DEFAULT_DIAGNOSTICS_PIN);
    // The pin is kept as text, with its leading zeros.
    QTest::newRow("pin override") << QByteArray("QUILLON_DIAGNOSTICS_PIN") << QStringLiteral("0042")
                                  << QStringLiteral("0042");
    QTest::newRow("version override")
        << QByteArray("QUILLON_VERSION") << QStringLiteral("9.9.9-test") << QStringLiteral("9.9.9-test");
}

void ConfigurationTest::buildTimeValuesYieldToEnvironment() {
    QFETCH(QByteArray, variable);
    QFETCH(QString, override);
    QFETCH(QString, expected);
    // A null QString unsets the variable, so default rows are not disturbed by an inherited
    // environment. An empty but non-null string would still be set.
    if (override.isNull())
        qunsetenv(variable.constData());
    else
        qputenv(variable.constData(), override.toUtf8());

    // Every getter is read on every row, but only the entry for this row's variable is compared.
    const QHash<QByteArray, QString> actual = {{"QUILLON_BACKEND_URL", AppConfig::backendBaseUrl()},
                                               {"QUILLON_SPEECH_URL", AppConfig::speechServiceUrl()},
                                               {"QUILLON_DOH_URL", AppConfig::dohResolverUrl()},
                                               {"QUILLON_DIAGNOSTICS_PIN", AppConfig::diagnosticsPin()},
                                               {"QUILLON_VERSION", AppConfig::versionText()}};
    QCOMPARE(actual.value(variable), expected);
    if (variable == "QUILLON_BACKEND_URL")
        QCOMPARE(backendUrl(QStringLiteral("/api/users")), QUrl(expected + QStringLiteral("/api/users")));
    // Clearing the variable again keeps later rows and test functions on the build defaults.
    qunsetenv(variable.constData());
}

void ConfigurationTest::extraCaCertificatesAreTrusted() {
    // Two independent authorities: one gets installed, and the other shows that verification stays
    // on for everything else.
    peers::TestCertificates trustedAuthority;
    peers::TestCertificates otherAuthority;
    QVERIFY2(trustedAuthority.isValid(), qPrintable(trustedAuthority.errorString()));
    QVERIFY2(otherAuthority.isValid(), qPrintable(otherAuthority.errorString()));

    // Starts an HTTPS responder under the given authority's server configuration, with "/ok"
    // answering 200 and the body "secure".
    const auto serve = [](const peers::TestCertificates& certificates) {
        auto* server = new QSslServer;
        server->setSslConfiguration(certificates.serverConfiguration());
        auto responder = std::make_unique<HttpResponder>(server);
        responder->route("/ok", {200, "secure", {}});
        return responder;
    };
    // A new client per fetch, so each request uses the default SSL configuration as it is at that
    // moment. testing::run waits for the coroutine and reports value, failure and failureText.
    const auto fetch = [](const HttpResponder& responder) {
        BoundedHttpClient client;
        return testing::run(client.get(responder.url(QStringLiteral("/ok"), QStringLiteral("https")), 10000));
    };
    auto trustedServer = serve(trustedAuthority);
    auto otherServer = serve(otherAuthority);

    // Unknown authority: refused.
    QVERIFY(fetch(*trustedServer).failure);

    // Unusable files change nothing.
    const QString garbage = dir.filePath(QStringLiteral("garbage.pem"));
    // A file that exists but holds no PEM block must only cause a warning.
    QFile file(garbage);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a certificate\n");
    file.close();
    // This path is never created, so the read fails and only warns.
    const QString missing = dir.filePath(QStringLiteral("missing.pem"));
    qputenv("QUILLON_CA_CERTS", missing.toUtf8());
    // ignoreMessage is registered before the call, so the expected warning is absorbed instead of
    // printed.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "^⚠️ config: cannot read QUILLON_CA_CERTS file .*missing\\.pem")));
    AppConfig::installExtraCaCertificates();
    qputenv("QUILLON_CA_CERTS", garbage.toUtf8());
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral(
                          "^⚠️ config: QUILLON_CA_CERTS file .*garbage\\.pem holds no PEM certificate")));
    AppConfig::installExtraCaCertificates();
    // After both unusable files, the trusted server is still refused, so neither call changed the
    // trust store.
    QVERIFY(fetch(*trustedServer).failure);

    // The variable is read during installExtraCaCertificates. Unsetting it right after does not
    // undo the install, as the later fetch shows.
    qputenv("QUILLON_CA_CERTS", trustedAuthority.caPath().toUtf8());
    AppConfig::installExtraCaCertificates();
    qunsetenv("QUILLON_CA_CERTS");

    // The certificates go into the process-wide default configuration, which is added to rather
    // than replaced.
    const QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QVERIFY(configuration.caCertificates().contains(trustedAuthority.caCertificates().first()));
    const auto trustedRoots = configuration.caCertificates();
    for (const QSslCertificate& root : QSslConfiguration::systemCaCertificates())
        QVERIFY2(trustedRoots.contains(root), qPrintable(root.subjectDisplayName()));  // system roots kept
    // Adding roots must not have turned peer verification off.
    QVERIFY(configuration.peerVerifyMode() != QSslSocket::VerifyNone);

    // A fresh client after the install now accepts the trusted authority's server.
    auto trusted = fetch(*trustedServer);
    QVERIFY2(trusted.value, qPrintable(trusted.failureText));
    QCOMPARE(trusted.value->body, QByteArray("secure"));
    // Verification is still on for everyone else.
    auto other = fetch(*otherServer);
    // The other authority's server still fails, and the failure rethrows as HttpNetworkError.
    QVERIFY(other.failure);
    QVERIFY_THROWS_EXCEPTION(HttpNetworkError, std::rethrow_exception(other.failure));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which gives the network and
// coroutine waits their event loop.
QTEST_GUILESS_MAIN(ConfigurationTest)
#include "test_configuration.moc"
