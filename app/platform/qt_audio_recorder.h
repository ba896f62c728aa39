#pragma once

#include <QPointer>

#include "app/platform/audio_recorder.h"

class QAudioSource;
class QIODevice;

// Microphone capture through Qt Multimedia's default input device.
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

private:
    void readAvailable();
    void stopNow();

    QAudioSource* m_source = nullptr;
    QPointer<QIODevice> m_device;
};
