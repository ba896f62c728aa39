// The DoH peer as any HTTPS client sees it: the JSON answer format over a
// verified TLS connection, keep-alive, and the faults the resolver tests use.
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include "tests/peers/doh/doh_peer.h"

using peers::DohFault;
using peers::DohPeer;

// One peer and one network manager serve every test slot, so table entries, faults and recorded
// queries carry over from one slot to the next.
class TestDohPeer : public QObject {
    Q_OBJECT

    DohPeer m_peer;
    QNetworkAccessManager m_manager;

    // status stays 0 when no HTTP response arrived, for example after a timeout cancels the
    // request.
    struct Answer {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray contentType;
        QByteArray body;
    };

    // Blocks in a nested event loop, which also lets the peer in the same thread answer. The
    // transfer timeout cancels a reply that makes no progress for timeoutMs, which shows as
    // OperationCanceledError.
    Answer query(const QString& name, int timeoutMs = 5000) {
        QNetworkRequest request(
            QUrl(m_peer.baseUrl() + "/dns-query?type=A&name=" + QUrl::toPercentEncoding(name)));
        request.setRawHeader("Accept", "application/dns-json");
        request.setSslConfiguration(DohPeer::clientConfiguration());
        request.setTransferTimeout(timeoutMs);
        QNetworkReply* reply = m_manager.get(request);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
                reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                reply->isOpen() ? reply->readAll() : QByteArray()};
    }

private slots:
    void initTestCase() { QVERIFY2(m_peer.listen(), qPrintable(m_peer.errorString())); }

    void answersFromTheTable() {
        m_peer.setAddress("backend.quillon.test", "127.0.0.1");
        m_peer.setAnswers("alias.quillon.test",
                          {DohPeer::record("alias.quillon.test", 5, "backend.quillon.test."),
                           DohPeer::record("backend.quillon.test", 1, "127.0.0.2")});

        // Mixed case still finds the entry, because the peer canonicalizes both the table key and
        // the query.
        Answer a = query("Backend.Quillon.Test");
        QCOMPARE(a.status, 200);
        QCOMPARE(a.contentType, QByteArray("application/dns-json"));
        QJsonObject reply = QJsonDocument::fromJson(a.body).object();
        QCOMPARE(reply.value("Status").toInt(), 0);
        QCOMPARE(reply.value("Answer").toArray().first().toObject().value("data").toString(),
                 QString("127.0.0.1"));
        QCOMPARE(reply.value("Answer").toArray().first().toObject().value("type").toInt(), 1);

        // The stored list comes back in order, the CNAME first.
        reply = QJsonDocument::fromJson(query("alias.quillon.test").body).object();
        QCOMPARE(reply.value("Answer").toArray().size(), 2);
        QCOMPARE(reply.value("Answer").toArray().at(0).toObject().value("type").toInt(), 5);

        reply = QJsonDocument::fromJson(query("unknown.quillon.test").body).object();
        QCOMPARE(reply.value("Status").toInt(), 3);
        QVERIFY(!reply.contains("Answer"));

        // Only the mixed-case query above counts; the alias query does not, although its answer
        // names this host.
        QCOMPARE(m_peer.queryCount("backend.quillon.test"), 1);
        QCOMPARE(m_peer.queries().first().accept, QByteArray("application/dns-json"));
        // The type is recorded as sent, "A", not as 1.
        QCOMPARE(m_peer.queries().first().type, QString("A"));
    }

    void faults() {
        m_peer.setAddress("backend.quillon.test", "127.0.0.1");
        m_peer.setFault(DohFault::status(503).times(1));
        QCOMPARE(query("backend.quillon.test").status, 503);
        // times(1) was used by the previous query, so this one gets the normal reply.
        QCOMPARE(query("backend.quillon.test").status, 200);  // used up

        m_peer.setFault(DohFault::malformed().times(1));
        const Answer broken = query("backend.quillon.test");
        QCOMPARE(broken.status, 200);
        QVERIFY(QJsonDocument::fromJson(broken.body).isNull());

        m_peer.setFault(DohFault::silent().times(1));
        // The peer never writes, so the 300 ms transfer timeout ends the request.
        QCOMPARE(query("backend.quillon.test", 300).error, QNetworkReply::OperationCanceledError);

        m_peer.setFault(DohFault::delay(300).times(1));
        // The 300 ms delay outlasts the 100 ms timeout.
        QCOMPARE(query("backend.quillon.test", 100).error, QNetworkReply::OperationCanceledError);
        // The delay fault was used up when the cancelled query arrived, so this reply is
        // immediate.
        QCOMPARE(query("backend.quillon.test").status, 200);
    }
};

QTEST_GUILESS_MAIN(TestDohPeer)
#include "test_doh_peer.moc"
