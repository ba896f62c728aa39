#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

// A request body that Qt can send only once.
//
// Qt 6.4's HTTP/1 channel sends the request in flight again when the server
// closes the connection while it is written or its reply awaited, whatever the
// method. For a POST that would run a rewrite, charge seconds or redeem a
// grant twice. Qt rewinds the body before such a resend; this body refuses to
// be rewound once read, so the request fails instead (ContentReSendError).
class OneShotUpload : public QIODevice {
    Q_OBJECT
public:
    explicit OneShotUpload(QByteArray body, QObject* parent = nullptr);

    qint64 size() const override { return m_body.size(); }
    bool reset() override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_body;
    bool m_read = false;
};

// Sends a request whose body must reach the server at most once. The body
// device lives as long as the reply.
QNetworkReply* sendOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& verb,
                        const QByteArray& body);
