#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace peers {

// A reply override for the next queries: DohFault::status(503).times(1)
struct DohFault {
    static DohFault status(int status, const QByteArray& body = {});
    static DohFault body(const QByteArray& body, int status = 200);  // e.g. {} without "Answer"
    static DohFault malformed();                                     // 200 with a body that is not JSON
    static DohFault delay(int ms);                                   // the normal answer, late
    static DohFault silent();  // the connection is accepted, the query never answered

    DohFault times(int count) const;  // applies to the next `count` queries, then is removed

    int statusCode = 0;  // 0: the normal status
    std::optional<QByteArray> replyBody;
    int delayMs = 0;
    bool silence = false;
    int remaining = -1;  // -1: until cleared
};

// One query as received.
struct DohQuery {
    QString name;
    QString type;
    QByteArray accept;
};

// A DNS-over-HTTPS resolver in the JSON format ("application/dns-json") on
// 127.0.0.1 over HTTPS, answering GET /dns-query?type=A&name={host} from an
// in-memory table, with faults on demand. Its certificate comes from the
// throwaway CA of TestCertificates::shared().
class DohPeer : public QObject {
    Q_OBJECT
public:
    explicit DohPeer(QObject* parent = nullptr);
    ~DohPeer() override;

    // Port 0 = any free port. False with errorString() on failure.
    bool listen(quint16 port = 0);
    void shutdown();
    quint16 port() const;
    // https://127.0.0.1:{port}: the app's DoH resolver address (QUILLON_DOH_URL).
    QString baseUrl() const;
    QString errorString() const { return m_errorString; }
    // The CA to trust (QUILLON_CA_CERTS) and a client configuration that trusts it.
    static QString caPath();
    static QSslConfiguration clientConfiguration();

    // One A record for `host` (replaces earlier answers).
    void setAddress(const QString& host, const QString& ipv4);
    // The whole "Answer" list for `host`, e.g. a CNAME (type 5) before an A record.
    void setAnswers(const QString& host, const QJsonArray& answers);
    void removeHost(const QString& host);
    static QJsonObject record(const QString& name, int type, const QString& data, int ttl = 300);

    void setFault(const DohFault& fault) { m_fault = fault; }
    void clearFault() { m_fault.reset(); }

    QList<DohQuery> queries() const { return m_queries; }
    int queryCount(const QString& host) const;
    void clearQueries() { m_queries.clear(); }

signals:
    void queried(const QString& name);

private:
    void onPendingConnection();
    void onReadable(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& target, const QByteArray& accept);
    void send(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body);

    QTcpServer* m_server = nullptr;
    QString m_errorString;
    QHash<QString, QJsonArray> m_answers;  // by lower-case host name, no trailing dot
    std::optional<DohFault> m_fault;
    QList<DohQuery> m_queries;
};

}  // namespace peers
