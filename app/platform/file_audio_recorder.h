#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include "app/platform/audio_recorder.h"

// Replays a recording as if it came from the microphone: a WAV file (16 kHz,
// mono, 16-bit PCM) or a headerless raw PCM file in that format, delivered at
// real-time pace in chunks of chunkMs milliseconds of audio. Used by tests and
// by the --audio-file option.
class FileAudioRecorder : public AudioRecorder {
    Q_OBJECT
public:
    explicit FileAudioRecorder(QString path, int chunkMs = 20, QObject* parent = nullptr);
    ~FileAudioRecorder() override;

    // True when the file exists and is readable.
    QCoro::Task<bool> hasPermission() override;
    // Reads the whole file; throws AudioRecorderError when it cannot be read or
    // is a WAV file in another format.
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    bool isRecording() const override;

    // The PCM samples a file holds (the WAV header skipped). Throws
    // AudioRecorderError like start().
    static QByteArray readPcm(const QString& path);

    QString path() const { return m_path; }
    // Bytes delivered since the last start.
    qsizetype deliveredBytes() const { return m_offset; }

signals:
    // Every byte of the file has been delivered; capture stays "on" (silent)
    // until stop(), as a microphone would.
    void endOfFile();

private:
    void deliverNext();

    QString m_path;
    int m_chunkMs;
    QByteArray m_pcm;
    qsizetype m_offset = 0;
    bool m_recording = false;
    QTimer m_timer;
    QElapsedTimer m_clock;
};
