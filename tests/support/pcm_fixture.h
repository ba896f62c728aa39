#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QTemporaryDir>
#include <QtEndian>

// Small audio files for the recorder and transcription tests.
namespace testpcm {

// `count` 16-bit samples whose bytes differ from their neighbours, so any
// lost, repeated or reordered chunk changes the byte stream.
inline QByteArray pattern(int count) {
    QByteArray pcm(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const qint16 sample = qint16((i * 7919) % 65536 - 32768);
        qToLittleEndian<qint16>(sample, pcm.data() + 2 * i);
    }
    return pcm;
}

inline QByteArray le32(quint32 v) {
    QByteArray b(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(v, b.data());
    return b;
}

inline QByteArray le16(quint16 v) {
    QByteArray b(2, Qt::Uninitialized);
    qToLittleEndian<quint16>(v, b.data());
    return b;
}

// A WAV file around the samples. `extra` chunks go between "fmt " and
// "data"; fmtSize 40 writes an extensible format chunk; a non-zero
// dataLength overrides the length written in the data chunk header.
inline QByteArray wav(const QByteArray& samples, const QList<QPair<QByteArray, QByteArray>>& extra = {},
                      int fmtSize = 16, quint32 dataLength = 0, quint32 rate = 16000, quint16 channels = 1) {
    QByteArray fmt = le16(fmtSize == 40 ? 0xFFFE : 1) + le16(channels) + le32(rate) +
                     le32(rate * channels * 2) + le16(channels * 2) + le16(16);
    if (fmtSize == 40) fmt += le16(22) + le16(16) + le32(4) + QByteArray(16, '\x01');
    QByteArray body = "WAVE" + QByteArray("fmt ") + le32(fmt.size()) + fmt;
    for (const auto& [id, content] : extra) {
        body += id + le32(content.size()) + content;
        if (content.size() % 2) body += '\0';
    }
    body += "data" + le32(dataLength ? dataLength : quint32(samples.size())) + samples;
    return "RIFF" + le32(body.size()) + body;
}

inline QString write(QTemporaryDir& dir, const QByteArray& content) {
    static int counter = 0;
    const QString path = dir.filePath(QStringLiteral("audio-%1.bin").arg(++counter));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(content);
    return path;
}

}  // namespace testpcm
