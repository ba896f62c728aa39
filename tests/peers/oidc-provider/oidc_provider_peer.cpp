/*
 * Runs a node script as a child process that serves an OpenID provider over HTTPS, and drives it
 * from tests. start() launches node with the options as arguments and reads two stdout lines, the
 * base URL and the CA certificate path. sslConfiguration(), endpoint(), get(), setInteraction()
 * and events() all build on these, so start() must succeed first. ScriptedBrowser walks a sign-in
 * flow through one network manager: each finished reply either follows a 3xx Location, posts a
 * self-submitting form, or ends the walk with stuck. A redirect to a non-web URL ends it with
 * landed.
 */
#include "tests/peers/oidc-provider/oidc_provider_peer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTimer>
#include <QUrlQuery>

namespace {

// open() resets the count and request() increments it, so the 21st request of one walk emits
// stuck(0, ...).
constexpr int kMaxBrowserSteps = 20;

// &amp; is replaced last so double-encoded text decodes once: "&amp;lt;" becomes "&lt;", not "<".
QString decodeEntities(QString text) {
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

}  // namespace

OidcProviderPeer::OidcProviderPeer(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    // stderr stays apart from stdout so the two startup lines are read clean, and start() can
    // quote stderr when startup fails.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setProgram(QStringLiteral("node"));
}

// Asks the process to stop, allows up to 3 s, then kills it and waits up to 1 s more.
OidcProviderPeer::~OidcProviderPeer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) m_process.kill();
        m_process.waitForFinished(1000);
    }
}

bool OidcProviderPeer::start(int timeoutMs) {
    const QString dir = QStringLiteral(QUILLON_OIDC_PEER_DIR);
    // The dependency check comes first, so a missing install fails fast with a hint instead of a
    // node error.
    if (!QDir(dir + QStringLiteral("/node_modules/oidc-provider")).exists()) {
        m_error =
            QStringLiteral("oidc-provider is not installed: run npm ci --prefix tests/peers/oidc-provider");
        return false;
    }
    QStringList arguments = {dir + QStringLiteral("/server.mjs"),
                             QStringLiteral("--exit-with-stdin"),
                             QStringLiteral("--slug"),
                             m_options.slug,
                             QStringLiteral("--client-id"),
                             m_options.clientId,
                             QStringLiteral("--access-token-ttl"),
                             QString::number(m_options.accessTokenTtlSeconds),
                             QStringLiteral("--user"),
                             m_options.user};
    // Each redirect URI adds its own flag-and-value pair.
    for (const QString& uri : m_options.redirectUris) arguments << QStringLiteral("--redirect-uri") << uri;
    m_process.setArguments(arguments);
    m_process.start();
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("node did not start: ") + m_process.errorString();
        return false;
    }
    // This deadline is separate from the waitForStarted() timeout, so start() can take up to about
    // twice timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    QStringList lines;
    QByteArray pending;
    while (lines.size() < 2) {
        // The wait is at least 1 ms, since remainingTime() drops to 0 once the deadline passes; a
        // timeout reports stderr as the reason.
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) ||
            deadline.hasExpired()) {
            m_error = QStringLiteral("the provider did not come up: ") +
                      QString::fromUtf8(m_process.readAllStandardError());
            return false;
        }
        pending += m_process.readAllStandardOutput();
        // A chunk may end mid-line, so the partial line stays in pending; output after the second
        // line is not read.
        while (pending.contains('\n') && lines.size() < 2) {
            const qsizetype end = pending.indexOf('\n');
            lines << QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
        }
    }
    m_baseUrl = QUrl(lines.at(0));
    m_caPath = lines.at(1);
    // Returns true only if the first line parses as a valid URL and the second names an existing
    // file.
    return m_baseUrl.isValid() && QFile::exists(m_caPath);
}

QSslConfiguration OidcProviderPeer::sslConfiguration() const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This replaces the CA list, so only certificates loaded from m_caPath are trusted; before
    // start() that list is empty.
    configuration.setCaCertificates(QSslCertificate::fromPath(m_caPath));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

QUrl OidcProviderPeer::endpoint(const QString& path) const {
    QUrl url = m_baseUrl;
    url.setPath(path);
    return url;
}

// Blocks in a nested event loop with a 10 s transfer timeout; status is 0 when no HTTP response
// arrived. The Authorization header is sent only when a token is given.
OidcProviderPeer::Reply OidcProviderPeer::get(const QUrl& url, const QByteArray& bearerToken) {
    QNetworkRequest request(url);
    request.setSslConfiguration(sslConfiguration());
    request.setTransferTimeout(10000);
    if (!bearerToken.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearerToken);
    QNetworkReply* reply = m_manager.get(request);
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Reply result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return result;
}

bool OidcProviderPeer::setInteraction(const QString& user, const QString& deny) {
    QUrl url = endpoint(QStringLiteral("/test/interaction"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("user"), user);
    // deny is sent only when non-empty; the call succeeds only on HTTP 200.
    if (!deny.isEmpty()) query.addQueryItem(QStringLiteral("deny"), deny);
    url.setQuery(query);
    return get(url).status == 200;
}

// A body that is not a JSON array yields an empty list.
QStringList OidcProviderPeer::events() {
    QStringList names;
    for (const QJsonValue& value :
         QJsonDocument::fromJson(get(endpoint(QStringLiteral("/test/events"))).body).array())
        names << value.toString();
    return names;
}

ScriptedBrowser::ScriptedBrowser(QSslConfiguration ssl, QObject* parent)
    : QObject(parent), m_ssl(std::move(ssl)) {
    // Every reply from this manager, GET or POST, goes through onFinished.
    connect(&m_manager, &QNetworkAccessManager::finished, this, &ScriptedBrowser::onFinished);
}

// The first request is deferred, so no signal fires before open() returns. m_visited is not reset,
// so it accumulates across walks.
void ScriptedBrowser::open(const QUrl& url) {
    m_steps = 0;
    // Asynchronous like a real browser: the caller's open() returns first.
    QTimer::singleShot(0, this, [this, url] { request(url); });
}

void ScriptedBrowser::request(const QUrl& url, const QByteArray& formBody) {
    // A non-web target counts as no step and is not added to visited.
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) {
        emit landed(url);
        return;
    }
    if (++m_steps > kMaxBrowserSteps) {
        emit stuck(0, QStringLiteral("too many redirects"));
        return;
    }
    m_visited << url.toString(QUrl::RemoveQuery);
    QNetworkRequest request(url);
    request.setSslConfiguration(m_ssl);
    // Manual redirects make 3xx replies reach onFinished, so every hop is counted and recorded.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(10000);
    if (formBody.isNull()) {
        m_manager.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        m_manager.post(request, formBody);
    }
}

void ScriptedBrowser::onFinished(QNetworkReply* reply) {
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    if (status >= 300 && status < 400) {
        const QUrl location = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        request(location);
        return;
    }
    const QString html = QString::fromUtf8(body);
    // A page whose script submits its form at once (the sign-out confirmation).
    static const QRegularExpression formPattern(
        QString::fromLatin1(R"re(<form[^>]*action="([^"]+)"[^>]*>(.*?)</form>)re"),
        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression inputPattern(
        QString::fromLatin1(R"re(<input[^>]*name="([^"]+)"[^>]*value="([^"]*)")re"));
    const auto form = formPattern.match(html);
    // Only a 200 page with a form and a ".submit()" call anywhere is submitted, and only its first
    // form.
    if (status == 200 && form.hasMatch() && html.contains(QStringLiteral(".submit()"))) {
        QUrlQuery fields;
        // An input is taken only when its name comes before its value within the tag. Names,
        // values and the action are entity-decoded, then re-encoded as a form body.
        for (auto it = inputPattern.globalMatch(form.captured(2)); it.hasNext();) {
            const auto input = it.next();
            fields.addQueryItem(decodeEntities(input.captured(1)), decodeEntities(input.captured(2)));
        }
        const QUrl action = reply->url().resolved(QUrl(decodeEntities(form.captured(1))));
        request(action, fields.query(QUrl::FullyEncoded).toUtf8());
        return;
    }
    // Anything else ends the walk, reporting the status and the first 500 characters of the page.
    emit stuck(status, html.left(500));
}
