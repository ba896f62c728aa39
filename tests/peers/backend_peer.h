#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class BackendApi;
class ServerStore;
class SpeechKeys;

namespace peers {

// One request as the peer received it.
struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent, query included
    QByteArray path;    // target without the query
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int connectionId = 0;  // TCP connection it came on, counted from 1 (keep-alive shows as repeats)
    QDateTime receivedAt;

    QByteArray header(const QByteArray& name) const;  // first match, case-insensitive
    bool hasHeader(const QByteArray& name) const;
    // The body as a JSON object; empty when it is not one.
    QJsonObject json() const;
    // The body as application/x-www-form-urlencoded fields, in order.
    QList<QPair<QString, QString>> formFields() const;
    QString formValue(const QString& name) const;
};

// A reply override for one path. Combine: BackendFault::status(500, "oops").delayed(200).times(1)
struct BackendFault {
    static BackendFault status(int status, const QByteArray& body = {});
    static BackendFault body(const QByteArray& body, int status = 200);  // e.g. {} without "api_key"
    static BackendFault malformed();                                     // 200 with a body that is not JSON
    static BackendFault delay(int ms);                                   // the normal reply, late
    static BackendFault hold();  // no reply until releaseHeld() (never, if not released)
    static BackendFault drop();  // the connection is closed without a reply

    BackendFault delayed(int ms) const;
    BackendFault times(int count) const;  // applies to the next `count` requests, then is removed

    int statusCode = 0;  // 0: the normal status
    std::optional<QByteArray> replyBody;
    QByteArray contentType = "application/json";
    int delayMs = 0;
    bool held = false;
    bool dropped = false;
    int remaining = -1;  // -1: until cleared
};

struct BackendUser {
    QString authentikId;
    QString email;
    QString name;
};

struct TokenReport {
    QString token;
    QString authId;
    QByteArray tokenText;  // the token object as sent
};

struct DurationReport {
    QString token;
    QString authId;
    QJsonValue durationSeconds;  // as sent, so a wrong type shows up in assertions
};

// A local stand-in for the maker's backend: HTTP/1.1 (or HTTPS) on 127.0.0.1, a log of every request
// and faults on demand, in front of quillon-server's own request handling on an in-memory store that
// tests set up.
//
// The endpoints check what the server rejects (content type, JSON or form body, the identity member)
// and answer 400 with {"IsError":true,"Error":…}, so a malformed request fails loudly. Shaped for
// tests on top: the plan in "subData", the mode catalogue and the rewrites of /run, and usage rows
// the store cannot hold.
class BackendPeer : public QObject {
    Q_OBJECT
public:
    explicit BackendPeer(QObject* parent = nullptr);
    ~BackendPeer() override;

    bool listen(quint16 port = 0);
    bool listenTls(const QSslConfiguration& serverConfiguration, quint16 port = 0);
    void shutdown();
    quint16 port() const;
    // http://127.0.0.1:{port} (https:// with TLS), no trailing slash: the app's backend base URL.
    QString baseUrl() const;
    QUrl url(const QString& path) const { return QUrl(baseUrl() + path); }
    QString errorString() const { return m_errorString; }

    // --- faults ---
    void setFault(const QString& path, const BackendFault& fault) { m_faults.insert(path, fault); }
    void clearFault(const QString& path) { m_faults.remove(path); }
    void clearFaults() { m_faults.clear(); }
    // Answers held requests of `path` (all paths when empty) normally, in arrival order, and lifts
    // the hold for that path.
    void releaseHeld(const QString& path = {});
    int heldCount(const QString& path = {}) const;

    // --- static documents (an update feed, a download page) ---
    // GET `path` answers `body` with `contentType`; faults apply as to any path.
    void setDocument(const QString& path, const QByteArray& body,
                     const QByteArray& contentType = "application/rss+xml; charset=utf-8") {
        m_documents.insert(path, Reply{200, body, contentType});
    }

    // --- identity (off by default) ---
    // The subject a bearer token belongs to, none for an unknown token.
    using BearerResolver = std::function<std::optional<QString>(const QString& token)>;
    // When set, every /api/ request must carry "Authorization: Bearer <token>" whose subject is the
    // identity the request claims (form "authentikId"/"authID", JSON "subid"/"authID"); otherwise the
    // peer answers 401 with {"IsError":true,"Error":…}. An empty resolver turns the check off.
    void requireBearerIdentity(BearerResolver subjectOf) { m_bearerResolver = std::move(subjectOf); }

    // --- state: users (/api/users) ---
    QList<BackendUser> users() const;

    // --- state: plan and usage (/api/users/userdata) ---
    // "subData" for every user without one of their own. Default: FREE, 300 s, nothing used.
    void setDefaultSubData(const QJsonObject& subData) { m_defaultSubData = subData; }
    void setSubData(const QString& subid, const QJsonObject& subData) { m_subData.insert(subid, subData); }
    // null: reply without "subData".
    void setSubDataNull(const QString& subid) { m_subData.insert(subid, std::nullopt); }
    QJsonObject subData(const QString& subid) const;

    // --- state: usage history (/api/transcripts/usage-history) ---
    void setUsageSessions(const QString& subid, const QJsonArray& sessions);
    void addUsageSession(const QString& subid, const QDateTime& date, int durationSeconds);
    QJsonArray usageSessions(const QString& subid) const;

    // --- state: desktop preferences (/api/users/desktop-preferences/get|save) ---
    // {"languageHints":[…],"contextTerms":[…],"updatedAt":"…Z" or null}
    void setDesktopPreferences(const QString& subid, const QJsonObject& preferences);
    void clearDesktopPreferences(const QString& subid);
    std::optional<QJsonObject> desktopPreferences(const QString& subid) const;
    // The time stamp a save records. Default: the current time, so each save moves it forward.
    void setPreferencesSaveStamp(std::optional<QDateTime> stamp);

    // --- state: post-processing modes (/api/postprocess/modes, /api/postprocess/run) ---
    void setModes(const QJsonArray& modes) { m_modes = modes; }
    QJsonArray modes() const { return m_modes; }
    static QJsonObject mode(const QString& id, const QString& name, const QString& displayLabel,
                            const QString& colorHex, const QString& defaultHotkey = {},
                            const QString& targetLanguage = {});
    // The rewritten text for a mode. Modes without one answer "<transcript> [<modeId>]".
    void setPostProcessOutput(const QString& modeId, const QString& output) {
        m_outputs.insert(modeId, output);
    }
    // Full control of the run reply: gets the request body, returns the reply object.
    void setPostProcessHandler(std::function<QJsonObject(const QJsonObject& request)> handler) {
        m_postProcessHandler = std::move(handler);
    }

    // --- state: speech keys and reports (/api/auth/quillon-key, /api/audio/token, /saveDuration) ---
    QStringList issuedKeys() const { return m_issuedKeys; }
    bool isIssuedKey(const QString& key) const { return m_issuedKeys.contains(key); }
    QList<TokenReport> tokenReports() const { return m_tokenReports; }
    QList<DurationReport> durationReports() const { return m_durationReports; }

    // --- request log ---
    const QList<HttpRequest>& requests() const { return m_requests; }
    // Closes every kept-alive connection with no request under way, as a server's
    // idle time-out does; the client finds out only when it next writes.
    void closeIdleConnections();
    QList<HttpRequest> requests(const QString& path) const;
    int requestCount(const QString& path) const;
    std::optional<HttpRequest> lastRequest(const QString& path) const;
    void clearRequests() { m_requests.clear(); }
    int connectionCount() const { return m_connectionCount; }

    static QJsonObject defaultSubData();

signals:
    void requestReceived(const QString& method, const QString& path);
    void replied(const QString& method, const QString& path, int status);

private:
    struct Connection;
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    bool startListening(const std::optional<QSslConfiguration>& tls, quint16 port);
    void onPendingConnection();
    void onReadable(Connection* connection);
    void processNext(Connection* connection);
    void dispatch(Connection* connection, const HttpRequest& request);
    void sendReply(Connection* connection, const HttpRequest& request, const Reply& reply);
    void sendRaw(Connection* connection, int status, const QByteArray& body, bool close);
    void closeConnection(Connection* connection);

    void openStore();
    Reply handle(const HttpRequest& request);
    // The caller's identity into `subject`, or the refusal.
    std::optional<Reply> subjectOf(const HttpRequest& request, QString& subject) const;
    void recordDurationReport(const HttpRequest& request);
    Reply shapeForTests(const HttpRequest& request, const QString& path, const QString& subject, Reply reply);

    QTcpServer* m_server = nullptr;
    bool m_tls = false;
    QString m_errorString;
    QList<Connection*> m_connections;
    int m_connectionCount = 0;

    QHash<QString, BackendFault> m_faults;
    QHash<QString, Reply> m_documents;
    QList<QPair<QPointer<QObject>, HttpRequest>> m_held;  // (connection guard, request)

    std::unique_ptr<ServerStore> m_store;
    std::unique_ptr<SpeechKeys> m_keys;
    std::unique_ptr<BackendApi> m_api;

    QJsonObject m_defaultSubData;
    QHash<QString, std::optional<QJsonObject>> m_subData;
    QHash<QString, QJsonArray> m_rawSessions;
    QJsonArray m_modes;
    QHash<QString, QString> m_outputs;
    std::function<QJsonObject(const QJsonObject&)> m_postProcessHandler;
    QStringList m_issuedKeys;
    QList<TokenReport> m_tokenReports;
    QList<DurationReport> m_durationReports;
    QList<HttpRequest> m_requests;
    BearerResolver m_bearerResolver;
};

}  // namespace peers
