#pragma once

// One client of quillon-server's speech socket and everything it heard.

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QWebSocket>

namespace servertest {

// The configuration message a stream opens with, as the app sends it.
inline QString streamConfig(const QString& key, int sampleRate = 16000, int channels = 1) {
    return QStringLiteral(R"({"api_key":"%1","model":"stt-rt-preview","audio_format":"s16le",)"
                          R"("num_channels":%3,"sample_rate":%2,"language_hints":["en"]})")
        .arg(key)
        .arg(sampleRate)
        .arg(channels);
}

struct SpeechClient {
    QWebSocket socket;
    QSignalSpy messages{&socket, &QWebSocket::textMessageReceived};
    QSignalSpy closed{&socket, &QWebSocket::disconnected};

    // An empty key sends no Authorization header; an origin is sent as a browser would.
    SpeechClient(const QUrl& url, const QString& key, const QString& origin = {}) : socket(origin) {
        QNetworkRequest request(url);
        if (!key.isEmpty()) request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        socket.open(request);
    }
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    QJsonObject message(qsizetype i) const {
        return QJsonDocument::fromJson(messages.at(i).first().toString().toUtf8()).object();
    }
    bool finished() const {
        return !messages.isEmpty() && message(messages.size() - 1).value(u"finished").toBool();
    }
    int errorCode() const {
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (message(i).contains(u"error_code")) return message(i).value(u"error_code").toInt();
        }
        return 0;
    }
};

}  // namespace servertest
