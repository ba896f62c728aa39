/*
 * Finds input devices by their id bytes, picks the device a capture should use, and opens and
 * releases capture sources. A process-wide singleton flag tells listeners when a dictation is
 * capturing.
 */
#include "app/platform/audio/audio_inputs.h"

#include <QAudioSource>
#include <QMediaDevices>

namespace audio_inputs {

QString idOf(const QAudioDevice& device) {
    return QString::fromUtf8(device.id());
}

QAudioDevice find(const QString& id) {
    // An empty id matches nothing, even if some device reports an empty id.
    if (id.isEmpty()) return {};
    const QList<QAudioDevice> present = QMediaDevices::audioInputs();
    for (const QAudioDevice& device : present) {
        if (idOf(device) == id) return device;
    }
    return {};
}

QAudioDevice choose(const QStringList& priority) {
    for (const QString& id : priority) {
        const QAudioDevice device = find(id);
        if (!device.isNull()) return device;
    }
    // None of the chosen ones is plugged in: any microphone beats no dictation.
    const QAudioDevice fallback = QMediaDevices::defaultAudioInput();
    if (!fallback.isNull()) return fallback;
    const QList<QAudioDevice> present = QMediaDevices::audioInputs();
    return present.isEmpty() ? QAudioDevice() : present.first();
}

QAudioSource* openSource(const QAudioDevice& device, const QAudioFormat& format) {
    return new QAudioSource(device, format, nullptr);
}

void release(QAudioSource* source) {
    if (!source) return;
    // Disconnecting first stops the source's signals from reaching receivers while it stops.
    // Deletion is then deferred to the event loop.
    source->disconnect();
    source->stop();
    source->deleteLater();
}

}  // namespace audio_inputs

AudioCaptureActivity& AudioCaptureActivity::instance() {
    static AudioCaptureActivity activity;
    return activity;
}

void AudioCaptureActivity::setActive(bool active) {
    // Setting the current state again emits nothing, so listeners see only real changes.
    if (active == m_active) return;
    m_active = active;
    emit activeChanged(active);
}
