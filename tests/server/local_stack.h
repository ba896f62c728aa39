#pragma once

#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QTcpSocket>
#include <QUrl>
#include <memory>

// Blocking HTTP for tests: one request, its status and body.
struct HttpResult {
    int status = 0;
    QByteArray body;
    QUrl redirect;
};
HttpResult httpRequest(QNetworkAccessManager& manager, const QByteArray& verb, const QUrl& url,
                       const QByteArray& body = {}, const QList<QPair<QByteArray, QByteArray>>& headers = {});

// The product's OpenID provider (server/idp) run by node in a folder of its own.
class LocalIdp {
public:
    struct Tokens {
        QString access;
        QString refresh;
        QString id;
    };

    explicit LocalIdp(QString dataDir) : m_dataDir(std::move(dataDir)) {}
    ~LocalIdp();

    // Makes another account before start; returns its password (empty on failure).
    QString addAccount(const QString& username);
    bool start(const QStringList& extraArguments = {});
    void stop();
    QString errorText() const { return m_error; }

    QUrl baseUrl() const { return m_baseUrl; }
    QUrl endpoint(const QString& path) const;
    QUrl userInfoUrl() const { return endpoint(QStringLiteral("/application/o/userinfo/")); }
    QString username() const { return m_username; }
    // The first account's password when it was made by this start, else empty.
    QString password() const { return m_password; }

    // The user's browser and the app's code exchange: login page, consent
    // page, authorization code with PKCE, tokens. Empty tokens on failure.
    Tokens signIn(const QString& username, const QString& password, HttpResult* failedLogin = nullptr);
    Tokens refresh(const QString& refreshToken);

    static QString idpDir();

private:
    QString m_dataDir;
    QProcess m_process;
    QUrl m_baseUrl;
    QString m_username;
    QString m_password;
    QString m_error;
};

// Resident memory of a process in KiB (VmRSS), -1 when unreadable.
qint64 residentKib(qint64 pid);

// A bare HTTP/1.1 client on one TCP connection: bytes out as given, and the
// responses that come back parsed as they arrive.
struct RawResponse {
    int status = 0;
    QByteArray head;
    QByteArray body;
};
class RawHttpConnection {
public:
    explicit RawHttpConnection(const QUrl& server);
    bool connected() const;
    void send(const QByteArray& bytes);
    // Waits until `count` responses have arrived (or the connection closed, or the time is up).
    QList<RawResponse> responses(int count, int timeoutMs = 15000);
    // Waits until the server closes the connection; false if it is still open after the time.
    bool waitClosed(int timeoutMs);

private:
    void parse();
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_pending;
    QList<RawResponse> m_responses;
};

// quillon-server as its own process.
class ServerProcess {
public:
    ~ServerProcess();
    bool start(const QString& dataDir, const QUrl& userInfoUrl, const QStringList& extraArguments = {});
    void kill();  // SIGKILL, as a crash would
    // SIGTERM, as a service manager stops it; its exit code, or -1 if it did not end in time.
    int terminate(int timeoutMs = 30000);
    QUrl url(const QString& path = {}) const;
    QUrl speechUrl() const { return m_speechUrl; }
    QString errorText() const { return m_error; }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
    QUrl m_baseUrl;
    QUrl m_speechUrl;
    QString m_error;
};
