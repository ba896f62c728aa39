#pragma once

#include <QAudioDevice>
#include <QObject>
#include <QString>
#include <QStringList>

class QAudioFormat;
class QAudioSource;

namespace audio_inputs {

// A device's stable id as stored in the preferences (the system's source name).
QString idOf(const QAudioDevice& device);

// The device a dictation records from: the first of `priority` (ids, best
// first) that is connected now; else the system default. Null when the system
// has no input at all.
QAudioDevice choose(const QStringList& priority);

// The connected device with this id; null when it is absent.
QAudioDevice find(const QString& id);

// A capture on `device`, owned by the caller. Never give a QAudioSource a
// parent: Qt 6.4 hands that parent its backend object as well, which the
// parent then deletes a second time if the source outlives it.
QAudioSource* openSource(const QAudioDevice& device, const QAudioFormat& format);
// Stops a capture and deletes it from the event loop.
void release(QAudioSource* source);

}  // namespace audio_inputs

// Whether a dictation is capturing right now, process-wide. The level meter
// lets go of its device while this is on, so a dictation never competes with it.
class AudioCaptureActivity : public QObject {
    Q_OBJECT
public:
    static AudioCaptureActivity& instance();
    bool active() const { return m_active; }
    void setActive(bool active);

signals:
    void activeChanged(bool active);

private:
    bool m_active = false;
};
