#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QLocalServer;
class QLocalSocket;
class RedirectReceiver;

// Keeps the app to one instance per user. The browser starts a second
// instance with the sign-in redirect as its argument; that instance hands the
// URL to the running one over a local socket and exits.
//
//   second instance:  if (InstanceForwarder::forwardToRunningInstance(urls)) return 0;
//   first instance:   forwarder.listen(&RedirectReceiver::instance());
//
// The socket lives in the user's runtime directory and is open to the user only.
class InstanceForwarder : public QObject {
    Q_OBJECT
public:
    explicit InstanceForwarder(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~InstanceForwarder() override;

    // A path in the user's private runtime directory.
    static QString defaultServerName();

    // The arguments that are URLs of `scheme` (e.g. from the command line).
    static QList<QUrl> schemeUrls(const QStringList& arguments, const QString& scheme);
    // Every URL among a launch's arguments (the program name skipped), whatever
    // its scheme: the second launch knows no configuration, the running
    // instance picks what is its own.
    static QList<QUrl> launchUrls(const QStringList& arguments);

    // True when a running instance took the URLs (an empty list just asks it
    // to come to the front); false when none is running or it did not answer
    // within `timeoutMs`. Blocks for at most that long: called before the UI exists.
    static bool forwardToRunningInstance(const QList<QUrl>& urls,
                                         const QString& serverName = defaultServerName(),
                                         int timeoutMs = 2000);

    // Hands a command ("toggle", "start", "stop") to the running instance; false
    // when none is running or it did not take it within `timeoutMs`.
    static bool sendCommand(const QString& command, const QString& serverName = defaultServerName(),
                            int timeoutMs = 2000);

    // Starts accepting forwarded URLs and passes them to `receiver`. Replaces a
    // socket left behind by a crashed instance; false when another instance
    // is running or the socket cannot be created.
    bool listen(RedirectReceiver* receiver);
    // Only forwarded URLs of this scheme reach the receiver (an empty one lets
    // none through); without a call every URL does.
    void setAcceptedScheme(const QString& scheme) { m_acceptedScheme = scheme; }
    bool isListening() const;
    QString serverName() const { return m_serverName; }

signals:
    // Another launch happened while we run: bring the window to the front.
    void activationRequested();
    // Another launch sent a command (it does not bring the window up).
    void commandReceived(const QString& command);

private:
    void onNewConnection();
    void readFrom(QLocalSocket* socket);
    static bool exchange(const QByteArray& message, const QString& serverName, int timeoutMs);

    QString m_serverName;
    QLocalServer* m_server = nullptr;
    QPointer<RedirectReceiver> m_receiver;
    std::optional<QString> m_acceptedScheme;
};
