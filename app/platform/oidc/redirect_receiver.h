#pragma once

#include <QObject>
#include <QUrl>

// Where URLs for the app's own scheme arrive: from the command line of this
// instance, from a second instance forwarding its argument (InstanceForwarder),
// or straight from a test. Whoever waits for a redirect listens to
// redirectReceived; a URL nobody waits for is simply dropped.
class RedirectReceiver : public QObject {
    Q_OBJECT
public:
    explicit RedirectReceiver(QObject* parent = nullptr);

    // The process-wide receiver the host feeds.
    static RedirectReceiver& instance();

    void deliver(const QUrl& url);

signals:
    void redirectReceived(const QUrl& url);
};
