/*
 * Keeps a single running instance. A later launch connects to a local socket, hands over its URLs
 * or a command, and waits for "ok" within one deadline. The running instance refuses to listen
 * while another one answers; otherwise it clears a leftover socket and serves. readFrom gathers
 * lines across readyRead calls in properties on each socket until the empty line, then answers and
 * emits the commands or the URLs.
 */
#include "app/platform/oidc/instance_forwarder.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QVariant>

#include "app/platform/oidc/redirect_receiver.h"

// Wire format, one connection per launch: each URL fully encoded on its own
// line, then an empty line; the running instance answers "ok". A line "!name"
// is a command instead (no URL starts with "!").
namespace {

// Caps both one read line and the unread remainder at 64 KiB; at most 16 URLs or commands are kept
// per message.
constexpr qint64 kMaxMessageBytes = 64 * 1024;
constexpr int kMaxUrls = 16;
// Property names under which each socket keeps its partial message between readyRead calls.
const char* const kUrlsProperty = "quillonForwardedUrls";
const char* const kCommandsProperty = "quillonForwardedCommands";
const QStringList kCommands = {QStringLiteral("toggle"), QStringLiteral("start"), QStringLiteral("stop")};

}  // namespace

InstanceForwarder::InstanceForwarder(QString serverName, QObject* parent)
    : QObject(parent), m_serverName(std::move(serverName)) {}

InstanceForwarder::~InstanceForwarder() = default;

QString InstanceForwarder::defaultServerName() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime directory, a bare name is used, which QLocalServer and QLocalSocket place
    // in their default location.
    if (dir.isEmpty()) return QStringLiteral("quillon-instance");
    return dir + QStringLiteral("/quillon-instance");
}

QList<QUrl> InstanceForwarder::schemeUrls(const QStringList& arguments, const QString& scheme) {
    QList<QUrl> urls;
    if (scheme.isEmpty()) return urls;
    for (const QString& argument : arguments) {
        // StrictMode rejects malformed input. Only valid URLs whose scheme matches
        // case-insensitively are kept.
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0) urls.append(url);
    }
    return urls;
}

QList<QUrl> InstanceForwarder::launchUrls(const QStringList& arguments) {
    QList<QUrl> urls;
    // Starts at 1 to skip the program path. Any valid URL with a scheme counts, up to 16.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && urls.size() < kMaxUrls) urls.append(url);
    }
    return urls;
}

bool InstanceForwarder::forwardToRunningInstance(const QList<QUrl>& urls, const QString& serverName,
                                                 int timeoutMs) {
    QByteArray message;
    // For example, two URLs a and b give "a\nb\n\n", with the empty line ending the message.
    for (const QUrl& url : urls) message += url.toEncoded() + '\n';
    return exchange(message + '\n', serverName, timeoutMs);
}

bool InstanceForwarder::sendCommand(const QString& command, const QString& serverName, int timeoutMs) {
    // For example, "toggle" is sent as "!toggle\n\n".
    return exchange('!' + command.toUtf8() + "\n\n", serverName, timeoutMs);
}

bool InstanceForwarder::exchange(const QByteArray& message, const QString& serverName, int timeoutMs) {
    // One deadline covers connecting, writing and the answer, so the whole exchange stays within
    // timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(int(deadline.remainingTime()))) return false;
    socket.write(message);
    // Loops because one waitForBytesWritten may flush only part of the message.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime()))) return false;
    }
    // Anything but an "ok" line counts as not forwarded.
    return socket.readLine().trimmed() == "ok";
}

bool InstanceForwarder::listen(RedirectReceiver* receiver) {
    // The receiver is replaced even when the server is already listening.
    m_receiver = receiver;
    if (m_server && m_server->isListening()) return true;
    if (!m_server) {
        m_server = new QLocalServer(this);
        // UserAccessOption limits the socket to the current user.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceForwarder::onNewConnection);
    }
    // Look before listening: with owner-only permissions the socket is created
    // aside and renamed into place, which would silently take over the socket
    // of an instance that is running.
    QLocalSocket probe;
    probe.connectToServer(m_serverName);
    // An instance that answers within 500 ms keeps its socket, and this one returns false without
    // listening.
    if (probe.waitForConnected(500)) {
        probe.disconnectFromServer();
        return false;
    }
    // Nobody answers: whatever is left there belongs to a crashed instance.
    QLocalServer::removeServer(m_serverName);
    if (m_server->listen(m_serverName)) return true;
    qWarning().noquote() << "⚠️ Single-instance socket unavailable:" << m_server->errorString();
    return false;
}

bool InstanceForwarder::isListening() const {
    return m_server && m_server->isListening();
}

void InstanceForwarder::onNewConnection() {
    // Drains every pending connection. Each socket is parented here and deleted once it
    // disconnects.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Reads at once, since data may have arrived before the readyRead connection was made.
        readFrom(socket);
    }
}

void InstanceForwarder::readFrom(QLocalSocket* socket) {
    // Restores the lines gathered so far on this socket.
    QVariantList urls = socket->property(kUrlsProperty).toList();
    QStringList commands = socket->property(kCommandsProperty).toStringList();
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kMaxMessageBytes).trimmed();
        if (line.isEmpty()) {
            socket->write("ok\n");
            socket->disconnectFromServer();
            // A message with any command delivers only its commands; its URLs are discarded and no
            // activation is requested.
            if (!commands.isEmpty()) {
                for (const QString& command : std::as_const(commands)) emit commandReceived(command);
                return;
            }
            // Deliver only complete messages, after the sender has its answer.
            for (const QVariant& value : std::as_const(urls)) {
                const QUrl url = value.toUrl();
                // With an accepted scheme set, URLs of another scheme are logged and skipped;
                // without one, every URL is delivered.
                if (m_acceptedScheme && url.scheme().compare(*m_acceptedScheme, Qt::CaseInsensitive) != 0) {
                    qWarning().noquote()
                        << QStringLiteral("⚠️ Dropping a forwarded URL of another scheme (%1:)")
                               .arg(url.scheme());
                    continue;
                }
                if (m_receiver) m_receiver->deliver(url);
            }
            emit activationRequested();
            return;
        }
        if (line.startsWith('!')) {
            const QString command = QString::fromUtf8(line.mid(1));
            // Only toggle, start and stop are kept, at most 16 per message.
            if (kCommands.contains(command) && commands.size() < kMaxUrls)
                commands << command;
            else
                qWarning().noquote() << "⚠️ Ignoring an unknown command from another launch";
            continue;
        }
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty() && urls.size() < kMaxUrls) urls.append(url);
    }
    // More than the cap left unread without a full line counts as oversized, and the connection is
    // dropped without an answer.
    if (socket->bytesAvailable() > kMaxMessageBytes) {
        qWarning().noquote() << "⚠️ Dropping an oversized message on the single-instance socket";
        socket->abort();
        return;
    }
    // Saved for the next readyRead, since the ending empty line may come in a later chunk.
    socket->setProperty(kUrlsProperty, urls);
    socket->setProperty(kCommandsProperty, commands);
}
