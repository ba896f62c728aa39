#pragma once

#include <QPointer>

#include "app/platform/audio_recorder.h"

class QAudioSource;
class QIODevice;
class QTimer;

// Microphone capture through Qt Multimedia: the first preferred input that is
// connected at the start, else the system default.
class QtAudioRecorder : public AudioRecorder {
    Q_OBJECT
public:
    explicit QtAudioRecorder(QObject* parent = nullptr);
    ~QtAudioRecorder() override;

    // True when the system has an audio input device.
    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    bool isRecording() const override;
    void setPreferredInputs(const QStringList& ids) override { m_preferred = ids; }
    // The id of the device being recorded from; empty when not recording.
    QString inputId() const { return m_inputId; }

private:
    void readAvailable();
    void stopNow();

    QAudioSource* m_source = nullptr;
    QPointer<QIODevice> m_device;
    QTimer* m_presence = nullptr;
    QStringList m_preferred;
    QString m_inputId;
};
