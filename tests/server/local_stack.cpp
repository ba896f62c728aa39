/*
 * Starts the test's identity provider and server as child processes and talks HTTP to them.
 * LocalIdp runs server.mjs under node, reads its base URL and a JSON account line from stdout,
 * then signs in through an authorization-code flow with PKCE by acting as a browser, or refreshes
 * tokens. ServerProcess starts the server binary and reads its base and speech URLs from its first
 * two stdout lines. httpRequest is the blocking, redirect-free request both use. RawHttpConnection
 * sends raw bytes over TCP and splits replies by Content-Length, and residentKib reads a process's
 * resident memory.
 */
#include "tests/server/local_stack.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

// Reads `count` lines from the process's stdout within the time limit.
QStringList readLines(QProcess& process, int count, int timeoutMs, QString* error) {
    // pending holds any partial line between reads. Each line is trimmed, which also drops a
    // trailing "\r". It fails only if the deadline passes or the process ends before `count` lines
    // arrive, and puts the process's stderr in the error.
    const QDeadlineTimer deadline(timeoutMs);
    QStringList lines;
    QByteArray pending;
    while (lines.size() < count) {
        pending += process.readAllStandardOutput();
        while (pending.contains('\n') && lines.size() < count) {
            const qsizetype end = pending.indexOf('\n');
            lines << QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
        }
        if (lines.size() >= count) break;
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
            *error = QStringLiteral("no start-up line: ") + QString::fromUtf8(process.readAllStandardError());
            return {};
        }
        // A short wait, so the deadline and the process state are checked about every 50 ms.
        process.waitForReadyRead(50);
    }
    return lines;
}

// Asks the process to end and gives it 5 s. If it is still running, kills it and waits up to 2 s
// more.
void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) process.kill();
    process.waitForFinished(2000);
}

// Returns the first form action attribute that ends with `endsWith`, or an empty string when none
// does.
QString formAction(const QByteArray& html, const QString& endsWith) {
    static const QRegularExpression action(QStringLiteral("action=\"([^\"]+)\""));
    for (auto it = action.globalMatch(QString::fromUtf8(html)); it.hasNext();) {
        const QString value = it.next().captured(1);
        if (value.endsWith(endsWith)) return value;
    }
    return {};
}

}  // namespace

HttpResult httpRequest(QNetworkAccessManager& manager, const QByteArray& verb, const QUrl& url,
                       const QByteArray& body, const QList<QPair<QByteArray, QByteArray>>& headers) {
    QNetworkRequest request(url);
    // A manual redirect policy, so a 3xx reply comes back with its target for the caller to follow
    // or stop at.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(15000);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = manager.sendCustomRequest(request, verb, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A nested event loop blocks until the reply finishes, which is bounded by the 15 s transfer
    // timeout.
    loop.exec();
    HttpResult result{
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), {}};
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (location.isValid() && !location.isEmpty()) result.redirect = url.resolved(location);
    reply->deleteLater();
    return result;
}

// --- LocalIdp ---

QString LocalIdp::idpDir() {
    return QStringLiteral(QUILLON_IDP_DIR);
}

LocalIdp::~LocalIdp() {
    stop();
}

// Runs the script once, without the --exit-with-stdin used by start(), and waits up to 30 s. It
// returns the password field of the JSON it prints, or an empty string with m_error set on timeout
// or a non-zero exit.
QString LocalIdp::addAccount(const QString& username) {
    QProcess process;
    process.start(QStringLiteral("node"),
                  {idpDir() + QStringLiteral("/server.mjs"), QStringLiteral("--data-dir"), m_dataDir,
                   QStringLiteral("--add-account"), username});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        m_error = QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object().value(u"password").toString();
}

bool LocalIdp::start(const QStringList& extraArguments) {
    // Checked before starting, so a missing package gives a clear error rather than a timeout.
    if (!QDir(idpDir() + QStringLiteral("/node_modules/oidc-provider")).exists()) {
        m_error = QStringLiteral("oidc-provider is not installed: run npm ci --prefix server/idp");
        return false;
    }
    m_process.setProgram(QStringLiteral("node"));
    m_process.setArguments(QStringList{idpDir() + QStringLiteral("/server.mjs"),
                                       QStringLiteral("--exit-with-stdin"), QStringLiteral("--data-dir"),
                                       m_dataDir} +
                           extraArguments);
    m_process.start();
    // The first stdout line is the base URL and the second is a JSON object with the account's
    // username and password.
    const QStringList lines = readLines(m_process, 2, 30000, &m_error);
    if (lines.size() < 2) return false;
    m_baseUrl = QUrl(lines[0]);
    const QJsonObject account = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    m_username = account.value(u"username").toString();
    m_password = account.value(u"password").toString();
    return m_baseUrl.isValid();
}

void LocalIdp::stop() {
    stopProcess(m_process);
}

// Swaps in the path and keeps the scheme, host and port from start(), so start() must have
// succeeded first.
QUrl LocalIdp::endpoint(const QString& path) const {
    QUrl url = m_baseUrl;
    url.setPath(path);
    return url;
}

LocalIdp::Tokens LocalIdp::signIn(const QString& username, const QString& password, HttpResult* failedLogin) {
    QNetworkAccessManager browser;
    // The cookie jar carries the provider's session cookies from the login page to the consent
    // page and the redirects.
    browser.setCookieJar(new QNetworkCookieJar(&browser));

    // The verifier is 48 random characters from a–z and 0–9. The challenge sent now is its
    // SHA-256, base64url-encoded without padding, matching code_challenge_method S256.
    QByteArray verifier(48, Qt::Uninitialized);
    for (char& c : verifier)
        c = "abcdefghijklmnopqrstuvwxyz0123456789"[QRandomGenerator::global()->bounded(36)];
    const QByteArray challenge =
        QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrl authorize = endpoint(QStringLiteral("/application/o/authorize/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("quillon-desktop"));
    query.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("quillon://callback"));
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("scope"), QStringLiteral("openid profile email offline_access"));
    query.addQueryItem(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("s1"));
    authorize.setQuery(query);

    // Follows redirects and fills in the login and consent forms like a person.
    QUrl next = authorize;
    QByteArray form;
    QByteArray verb = "GET";
    // At most 20 requests. Each step clears the verb and form, so only a step that finds a form
    // sends a POST.
    for (int step = 0; step < 20; ++step) {
        // A redirect to the app's own scheme is the callback carrying the code. It is never
        // fetched.
        if (next.scheme() == u"quillon") break;
        QList<QPair<QByteArray, QByteArray>> headers;
        if (verb == "POST")
            headers.append(
                qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")));
        const HttpResult page = httpRequest(browser, verb, next, form, headers);
        verb = "GET";
        form.clear();
        if (page.redirect.isValid() && !page.redirect.isEmpty()) {
            next = page.redirect;
            continue;
        }
        const QString login = formAction(page.body, QStringLiteral("/login"));
        const QString confirm = formAction(page.body, QStringLiteral("/confirm"));
        // The login form came back, so the credentials were refused. The page goes to the caller
        // if asked, and no tokens are returned.
        if (page.status == 401) {  // the login form again, with its error
            if (failedLogin) *failedLogin = page;
            return {};
        }
        if (!login.isEmpty()) {
            next = next.resolved(QUrl(login));
            form = "login=" + QUrl::toPercentEncoding(username) +
                   "&password=" + QUrl::toPercentEncoding(password);
            verb = "POST";
        } else if (!confirm.isEmpty()) {
            next = next.resolved(QUrl(confirm));
            // The consent form is posted with an empty body.
            verb = "POST";
        } else {
            m_error = QStringLiteral("stuck at %1 (%2)").arg(next.toString()).arg(page.status);
            return {};
        }
    }
    // If 20 steps pass without reaching the callback, next holds no code, so this error also
    // covers a redirect loop.
    const QString code = QUrlQuery(next).queryItemValue(QStringLiteral("code"));
    if (code.isEmpty()) {
        m_error = QStringLiteral("no code in ") + next.toString();
        return {};
    }
    // A fresh manager without the browser's cookies. The code is exchanged with the verifier, so
    // the provider can check it against the challenge.
    QNetworkAccessManager app;
    const QByteArray body =
        "grant_type=authorization_code&code=" + QUrl::toPercentEncoding(code) +
        "&redirect_uri=quillon%3A%2F%2Fcallback&client_id=quillon-desktop&code_verifier=" + verifier;
    const HttpResult reply = httpRequest(app, "POST", endpoint(QStringLiteral("/application/o/token/")), body,
                                         {{"Content-Type", "application/x-www-form-urlencoded"}});
    const QJsonObject tokens = QJsonDocument::fromJson(reply.body).object();
    // Fields missing from the reply come back as empty strings, with m_error left unset.
    return {tokens.value(u"access_token").toString(), tokens.value(u"refresh_token").toString(),
            tokens.value(u"id_token").toString()};
}

// Uses the same token endpoint with the refresh_token grant. A failed reply gives empty strings,
// as in signIn.
LocalIdp::Tokens LocalIdp::refresh(const QString& refreshToken) {
    QNetworkAccessManager app;
    const QByteArray body = "grant_type=refresh_token&client_id=quillon-desktop&refresh_token=" +
                            QUrl::toPercentEncoding(refreshToken);
    const HttpResult reply = httpRequest(app, "POST", endpoint(QStringLiteral("/application/o/token/")), body,
                                         {{"Content-Type", "application/x-www-form-urlencoded"}});
    const QJsonObject tokens = QJsonDocument::fromJson(reply.body).object();
    return {tokens.value(u"access_token").toString(), tokens.value(u"refresh_token").toString(),
            tokens.value(u"id_token").toString()};
}

// --- ServerProcess ---

ServerProcess::~ServerProcess() {
    stopProcess(m_process);
}

bool ServerProcess::start(const QString& dataDir, const QUrl& userInfoUrl,
                          const QStringList& extraArguments) {
    // Stops any earlier process first, so start() can restart the server.
    stopProcess(m_process);
    // The child's stderr goes straight to the test's stderr rather than being captured.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QUILLON_SERVER_BIN),
                    QStringList{QStringLiteral("--data-dir"), dataDir, QStringLiteral("--userinfo-url"),
                                userInfoUrl.toString()} +
                        extraArguments);
    // The base URL line is followed by the speech URL line.
    const QStringList lines = readLines(m_process, 2, 30000, &m_error);
    if (lines.size() < 2) return false;
    m_baseUrl = QUrl(lines[0]);
    m_speechUrl = QUrl(lines[1]);
    return m_baseUrl.isValid() && m_speechUrl.isValid();
}

void ServerProcess::kill() {
    // Kills at once with no graceful stop, then waits up to 5 s for the process to go.
    m_process.kill();
    m_process.waitForFinished(5000);
}

QUrl ServerProcess::url(const QString& path) const {
    QUrl url = m_baseUrl;
    url.setPath(path);
    return url;
}

int ServerProcess::terminate(int timeoutMs) {
    m_process.terminate();
    if (!m_process.waitForFinished(timeoutMs)) return -1;
    // The exit code after a normal exit. Returns -1 on timeout or when the process ended by a
    // crash or a signal.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

// --- raw HTTP ---

qint64 residentKib(qint64 pid) {
    // For a line "VmRSS:   12345 kB", mid(6) and trimming give "12345 kB", and the first word
    // gives 12345 (KiB). Returns -1 if the file cannot be opened or has no such line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

RawHttpConnection::RawHttpConnection(const QUrl& server) : m_socket(std::make_unique<QTcpSocket>()) {
    // Connects to localhost on the URL's port, whatever the URL's host. connected() tells whether
    // it worked within 10 s.
    m_socket->connectToHost(QHostAddress::LocalHost, quint16(server.port()));
    m_socket->waitForConnected(10000);
}

bool RawHttpConnection::connected() const {
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

void RawHttpConnection::send(const QByteArray& bytes) {
    m_socket->write(bytes);
    m_socket->flush();
}

void RawHttpConnection::parse() {
    for (;;) {
        // Takes complete responses off the buffer one at a time. It returns while the header block
        // or the body is still incomplete, leaving the bytes for the next read.
        const qsizetype end = m_pending.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray head = m_pending.left(end);
        qint64 length = 0;
        for (const QByteArray& line : head.split('\n')) {
            // Content-Length is matched case-insensitively. When it is missing, the body is taken
            // as empty.
            if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
        }
        // A 60-byte head with Content-Length 5 needs 60 + 4 + 5 = 69 bytes buffered.
        if (m_pending.size() < end + 4 + length) return;
        RawResponse response;
        response.head = head;
        // The second space-separated word of the status line, such as 200 in "HTTP/1.1 200 OK".
        response.status = head.split(' ').value(1).toInt();
        response.body = m_pending.mid(end + 4, length);
        m_pending.remove(0, end + 4 + length);
        m_responses.append(response);
    }
}

// m_responses is never cleared, so count is cumulative over the connection and the list returns
// every response parsed so far. It stops early if the socket closes with nothing left to read.
QList<RawResponse> RawHttpConnection::responses(int count, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (m_responses.size() < count && !deadline.hasExpired()) {
        m_pending += m_socket->readAll();
        parse();
        if (m_responses.size() >= count) break;
        if (m_socket->state() != QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0) break;
        m_socket->waitForReadyRead(50);
    }
    // A last read catches bytes that arrived together with the close or at the deadline.
    m_pending += m_socket->readAll();
    parse();
    return m_responses;
}

bool RawHttpConnection::waitClosed(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // Keeps reading while it waits, so replies sent just before the close are parsed. Returns
    // whether the socket is no longer connected.
    while (m_socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        m_pending += m_socket->readAll();
        m_socket->waitForReadyRead(50);
    }
    parse();
    return m_socket->state() != QAbstractSocket::ConnectedState;
}
