#pragma once

#include "app/platform/audio_recorder.h"

// The microphone recorder of the audio module, which it loads only when it is
// first asked something: creating one (as every dictation service does) costs
// nothing. Without the module every question throws AudioUnavailableError.
class ModuleAudioRecorder : public AudioRecorder {
    Q_OBJECT
public:
    explicit ModuleAudioRecorder(QObject* parent = nullptr);
    ~ModuleAudioRecorder() override;

    QCoro::Task<bool> hasPermission() override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    bool isRecording() const override;
    void setPreferredInputs(const QStringList& ids) override;

private:
    AudioRecorder& recorder();

    std::unique_ptr<AudioRecorder> m_recorder;
    QStringList m_preferred;
};
