#pragma once

#include <QString>
#include <QWidget>

class TextLabel;

// Whether a dictation is running: "Ready", or a red dot and "Listening...".
// Under it an optional notice, e.g. what the desktop session does not allow.
class StatusLine : public QWidget {
    Q_OBJECT
public:
    static inline const QString readyText = QStringLiteral("Ready");
    static inline const QString listeningText = QStringLiteral("Listening...");

    explicit StatusLine(QWidget* parent = nullptr);

    void setRecording(bool recording);
    bool isRecording() const { return m_recording; }
    QString text() const;
    // An empty notice hides the line.
    void setNotice(const QString& notice);
    QString notice() const;

private:
    bool m_recording = false;
    QWidget* m_dot;
    TextLabel* m_label;
    TextLabel* m_notice;
};
