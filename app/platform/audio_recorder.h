#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

// Capture could not begin (no device, unreadable file, unsupported format).
class AudioRecorderError : public std::runtime_error {
public:
    explicit AudioRecorderError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// The audio module itself is missing or broken: no microphone can be used at all.
class AudioUnavailableError : public AudioRecorderError {
public:
    using AudioRecorderError::AudioRecorderError;
};

// A source of microphone audio for one dictation at a time.
//
// Audio is raw PCM: signed 16-bit little-endian samples, 16,000 per second,
// one channel, with no gain, echo or noise processing. Chunks arrive through
// audioChunk() on the event loop, in capture order; their size is the
// recorder's own. Connect to audioChunk() before start() so nothing captured
// right after start is missed.
class AudioRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int sampleRate = 16000;
    static constexpr int channelCount = 1;
    static constexpr int bytesPerSample = 2;

    explicit AudioRecorder(QObject* parent = nullptr);
    ~AudioRecorder() override;

    // Whether capture may be started (e.g. an input device exists).
    virtual QCoro::Task<bool> hasPermission() = 0;

    // Begins capture. Throws AudioRecorderError when it cannot. Starting while
    // already recording restarts from scratch.
    virtual QCoro::Task<> start() = 0;

    // Ends capture: audio already captured is delivered first, then no chunk
    // after it returns. Safe to call when not recording.
    virtual QCoro::Task<> stop() = 0;

    virtual bool isRecording() const = 0;

    // The input devices the user prefers, by id, best first; used from the
    // next start. Empty: the system default. Recorders without devices ignore it.
    virtual void setPreferredInputs(const QStringList& ids) { Q_UNUSED(ids); }

    // The recorder the app uses by default: the microphone (through the audio
    // module, loaded at the first use), unless the app was started with a
    // usable `--audio-file PATH` (then that file, replayed).
    static std::unique_ptr<AudioRecorder> createDefault();

signals:
    void audioChunk(const QByteArray& pcm);
    // A failure after capture started (device lost, read error). Capture may
    // or may not go on; stop() is still required.
    void captureError(const QString& message);
};
