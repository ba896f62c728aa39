/*
 * Implements the audio backend on Qt Multimedia by turning the shared helpers' devices into
 * AudioInput values. It also exports the C entry point that a loader resolves by name to get the
 * single backend.
 */
#include "app/platform/audio/qt_audio_backend.h"

#include <QMediaDevices>

#include "app/platform/audio/audio_inputs.h"
#include "app/platform/audio/qt_audio_level_meter.h"
#include "app/platform/audio/qt_audio_recorder.h"

namespace {

std::optional<AudioInput> inputOf(const QAudioDevice& device) {
    // A null device, meaning none present or none matched, becomes an empty optional.
    if (device.isNull()) return std::nullopt;
    return AudioInput{audio_inputs::idOf(device), device.description()};
}

}  // namespace

QtAudioBackend::QtAudioBackend(QObject* parent) : AudioBackend(parent), m_devices(new QMediaDevices(this)) {
    // Forwarding QMediaDevices' change signal is the only source of inputsChanged. The
    // QMediaDevices object is a child of the backend.
    connect(m_devices, &QMediaDevices::audioInputsChanged, this, &AudioBackend::inputsChanged);
}

QList<AudioInput> QtAudioBackend::inputs() const {
    QList<AudioInput> present;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        present << AudioInput{audio_inputs::idOf(device), device.description()};
    return present;
}

std::optional<AudioInput> QtAudioBackend::find(const QString& id) const {
    return inputOf(audio_inputs::find(id));
}

std::optional<AudioInput> QtAudioBackend::choose(const QStringList& priority) const {
    return inputOf(audio_inputs::choose(priority));
}

std::unique_ptr<AudioRecorder> QtAudioBackend::makeRecorder() {
    return std::make_unique<QtAudioRecorder>();
}

AudioLevelMeter* QtAudioBackend::makeLevelMeter(QObject* parent) {
    return new QtAudioLevelMeter(parent);
}

extern "C" Q_DECL_EXPORT AudioBackend* quillon_audio_backend() {
    // One for the process, as long as the module stays loaded (to the end).
    static QtAudioBackend* backend = new QtAudioBackend;
    return backend;
}
