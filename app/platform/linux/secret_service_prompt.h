#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>

// One Prompt object of the Secret Service, followed to its Completed signal.
// The outcome is kept, so a signal that arrives before anyone waits is not lost.
class SecretServicePrompt : public QObject {
    Q_OBJECT
public:
    SecretServicePrompt(QDBusConnection bus, QString path);
    ~SecretServicePrompt() override;

    // Subscribes to Completed; must happen before Prompt is called.
    bool listen();
    // The service went away: nothing will complete the prompt.
    void abandon();

    bool finished() const { return m_finished; }
    bool dismissed() const { return m_dismissed; }
    bool abandoned() const { return m_abandoned; }
    QVariant result() const { return m_result; }
    QString path() const { return m_path; }

signals:
    void done();

private slots:
    void onCompleted(bool dismissed, const QDBusVariant& result);

private:
    QDBusConnection m_bus;
    QString m_path;
    bool m_listening = false;
    bool m_finished = false;
    bool m_dismissed = false;
    bool m_abandoned = false;
    QVariant m_result;
};
