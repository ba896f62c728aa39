#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include "host/platform/host_platform.h"
#include "host/updates/appcast.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace host::updates {

// The host's update framework: fetches the appcast feed, compares its newest
// release with the running build and tells the delegate either way. A failed
// check (unreachable feed, HTTP error, malformed feed, time-out) logs one line
// and counts as "no update". It never downloads or runs anything itself.
class AppcastUpdater : public QObject, public Updater {
    Q_OBJECT
public:
    struct Settings {
        QUrl feedUrl;
        QString currentVersion;
        int timeoutMs = 20000;
        qint64 maxFeedBytes = 2 * 1024 * 1024;
    };

    explicit AppcastUpdater(Settings settings, QObject* parent = nullptr);
    ~AppcastUpdater() override;

    void setDelegate(Delegate delegate) override;
    void checkForUpdates() override;

    const Settings& settings() const { return _settings; }

    // https anywhere; plain http only to this machine (local test feeds).
    static bool isAllowedFeedUrl(const QUrl& url);

signals:
    // A newer release than the running one, for whoever offers it to the user.
    void updateFound(const host::updates::AppcastItem& item);

private:
    void finish(QNetworkReply* reply, const QString& failure);
    void evaluate(const QByteArray& body);
    void reportNoUpdate();

    Settings _settings;
    Delegate _delegate;
    QNetworkAccessManager* _network;
};

}  // namespace host::updates
