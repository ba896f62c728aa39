#include "app/platform/file_audio_recorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

quint32 readLe32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}
quint16 readLe16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}

// Walks the RIFF chunks: the header's size is not fixed (extensible fmt
// chunks, LIST/INFO chunks before the data), so the samples are located by
// chunk id rather than at a fixed offset.
QByteArray pcmFromWav(const QByteArray& file, const QString& path) {
    const char* base = file.constData();
    const qsizetype size = file.size();
    if (size < 12 || file.mid(8, 4) != "WAVE") {
        throw AudioRecorderError(QStringLiteral("Not a WAV file: %1").arg(path));
    }
    bool haveFormat = false;
    qsizetype pos = 12;
    while (pos + 8 <= size) {
        const QByteArray id = file.mid(pos, 4);
        const quint32 length = readLe32(base + pos + 4);
        const qsizetype body = pos + 8;
        if (id == "fmt ") {
            if (length < 16 || body + 16 > size) {
                throw AudioRecorderError(QStringLiteral("Damaged WAV header: %1").arg(path));
            }
            const quint16 format = readLe16(base + body);
            const quint16 channels = readLe16(base + body + 2);
            const quint32 rate = readLe32(base + body + 4);
            const quint16 bits = readLe16(base + body + 14);
            // 0xFFFE is WAVE_FORMAT_EXTENSIBLE, which plain 16-bit PCM writers also use.
            const bool pcm = format == 1 || format == 0xFFFE;
            if (!pcm || channels != AudioRecorder::channelCount || rate != AudioRecorder::sampleRate ||
                bits != 16) {
                throw AudioRecorderError(
                    QStringLiteral("Unsupported WAV format in %1 (need 16 kHz mono 16-bit PCM; got "
                                   "format %2, %3 channels, %4 Hz, %5 bits)")
                        .arg(path)
                        .arg(format)
                        .arg(channels)
                        .arg(rate)
                        .arg(bits));
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                throw AudioRecorderError(QStringLiteral("WAV data before its format: %1").arg(path));
            }
            // A streamed WAV may carry a placeholder length; take what the file holds.
            const qsizetype available = size - body;
            qsizetype take = std::min<qsizetype>(length, available);
            take -= take % AudioRecorder::bytesPerSample;
            return file.mid(body, take);
        }
        pos = body + qsizetype(length) + (length & 1);  // chunks are padded to even sizes
    }
    throw AudioRecorderError(QStringLiteral("WAV file without audio data: %1").arg(path));
}

}  // namespace

FileAudioRecorder::FileAudioRecorder(QString path, int chunkMs, QObject* parent)
    : AudioRecorder(parent), m_path(std::move(path)), m_chunkMs(std::max(1, chunkMs)) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_chunkMs);
    connect(&m_timer, &QTimer::timeout, this, &FileAudioRecorder::deliverNext);
}

FileAudioRecorder::~FileAudioRecorder() = default;

QByteArray FileAudioRecorder::readPcm(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AudioRecorderError(
            QStringLiteral("Cannot read audio file %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (bytes.startsWith("RIFF")) return pcmFromWav(bytes, path);
    QByteArray pcm = bytes;
    pcm.chop(pcm.size() % bytesPerSample);
    return pcm;
}

QCoro::Task<bool> FileAudioRecorder::hasPermission() {
    const QFileInfo info(m_path);
    co_return info.isFile() && info.isReadable();
}

QCoro::Task<> FileAudioRecorder::start() {
    m_timer.stop();
    m_recording = false;
    m_pcm = readPcm(m_path);
    m_offset = 0;
    m_recording = true;
    m_clock.start();
    m_timer.start();
    co_return;
}

QCoro::Task<> FileAudioRecorder::stop() {
    // Hand over the audio that is due by now, as a microphone's buffer would.
    deliverNext();
    m_timer.stop();
    m_recording = false;
    co_return;
}

bool FileAudioRecorder::isRecording() const {
    return m_recording;
}

void FileAudioRecorder::deliverNext() {
    if (!m_recording) return;
    if (m_offset >= m_pcm.size()) return;
    // Pace by elapsed time rather than by tick count, so late timer ticks do
    // not slow the replay down; a late tick delivers the audio it owes.
    const qint64 bytesPerMs = sampleRate * bytesPerSample / 1000;
    const qint64 chunkBytes = bytesPerMs * m_chunkMs;
    const qint64 due = (m_clock.elapsed() / m_chunkMs) * chunkBytes;
    qint64 end = std::min<qint64>(m_pcm.size(), std::max<qint64>(due, m_offset + chunkBytes));
    while (m_recording && m_offset < end) {
        const qsizetype take = std::min<qint64>(chunkBytes, end - m_offset);
        const QByteArray chunk = m_pcm.mid(m_offset, take);
        m_offset += take;
        emit audioChunk(chunk);
    }
    if (m_offset >= m_pcm.size() && m_recording) emit endOfFile();
}
