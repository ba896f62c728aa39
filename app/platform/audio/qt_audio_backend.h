/*
 * Declares the Qt Multimedia audio backend. It overrides every device query and factory of
 * AudioBackend and keeps a QMediaDevices only to hear about device changes.
 */
#pragma once

#include "app/platform/audio_backend.h"

class QMediaDevices;

// The audio backend on Qt Multimedia.
class QtAudioBackend : public AudioBackend {
    Q_OBJECT
public:
    explicit QtAudioBackend(QObject* parent = nullptr);

    QList<AudioInput> inputs() const override;
    std::optional<AudioInput> find(const QString& id) const override;
    std::optional<AudioInput> choose(const QStringList& priority) const override;
    std::unique_ptr<AudioRecorder> makeRecorder() override;
    AudioLevelMeter* makeLevelMeter(QObject* parent) override;

private:
    QMediaDevices* m_devices = nullptr;
};
