#pragma once

#include "app/platform/audio_recorder.h"

// Hands a kept take's audio to a new streaming client at once: the speech
// service is sent the whole take without waiting for real time.
class TakeReplayRecorder : public AudioRecorder {
    Q_OBJECT
public:
    explicit TakeReplayRecorder(QByteArray pcm, QObject* parent = nullptr);

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    bool isRecording() const override { return _recording; }

private:
    QByteArray _pcm;
    bool _recording = false;
};
