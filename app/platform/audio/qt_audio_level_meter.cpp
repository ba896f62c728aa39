#include "app/platform/audio/qt_audio_level_meter.h"

#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QtEndian>
#include <cmath>

#include "app/platform/audio/audio_inputs.h"

namespace {

constexpr int kRate = 16000;
constexpr int kWindowSamples = kRate * 50 / 1000;
// Share of the gap the level closes per read when the sound gets quieter.
constexpr double kRelease = 0.35;

}  // namespace

QtAudioLevelMeter::QtAudioLevelMeter(QObject* parent) : AudioLevelMeter(parent) {
    connect(&AudioCaptureActivity::instance(), &AudioCaptureActivity::activeChanged, this,
            [this](bool capturing) {
                if (capturing) {
                    close();
                } else {
                    open();
                }
            });
}

QtAudioLevelMeter::~QtAudioLevelMeter() {
    close();
}

void QtAudioLevelMeter::watch(const QString& deviceId) {
    if (deviceId == m_deviceId && (m_source || AudioCaptureActivity::instance().active())) return;
    close();
    m_deviceId = deviceId;
    open();
}

void QtAudioLevelMeter::stop() {
    close();
    m_deviceId.clear();
}

void QtAudioLevelMeter::open() {
    if (m_source || m_deviceId.isEmpty() || AudioCaptureActivity::instance().active()) return;
    const QAudioDevice device = audio_inputs::find(m_deviceId);
    if (device.isNull()) return;
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    m_source = audio_inputs::openSource(device, format);
    // About 20 ms per read, so the bar follows speech closely.
    m_source->setBufferSize(kRate * 2 * 20 / 1000);
    // Unplugged while watched: let go, so the same device can be watched again when it is back.
    connect(m_source, &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::StoppedState && m_source && m_source->error() != QAudio::NoError) close();
    });
    QIODevice* io = m_source->start();
    if (!io) {
        close();
        return;
    }
    m_io = io;
    connect(io, &QIODevice::readyRead, this, &QtAudioLevelMeter::readAvailable);
}

void QtAudioLevelMeter::close() {
    m_recent.clear();
    if (m_source) {
        QAudioSource* source = m_source;
        m_source = nullptr;
        if (m_io) disconnect(m_io, nullptr, this, nullptr);
        m_io = nullptr;
        audio_inputs::release(source);
    }
    setLevel(0);
}

void QtAudioLevelMeter::readAvailable() {
    if (!m_io) return;
    const QByteArray data = m_io->readAll();
    const int samples = int(data.size() / 2);
    if (samples == 0) return;
    int peak = 0;
    for (int i = 0; i < samples; ++i) {
        const int value = std::abs(int(qFromLittleEndian<qint16>(data.constData() + 2 * i)));
        if (value > peak) peak = value;
    }
    m_recent.emplace_back(peak / 32768.0, samples);
    // Keep just enough reads to cover the window (the newest always stays).
    int covered = 0;
    for (auto it = m_recent.rbegin(); it != m_recent.rend(); ++it) covered += it->second;
    while (m_recent.size() > 1 && covered - m_recent.front().second >= kWindowSamples) {
        covered -= m_recent.front().second;
        m_recent.pop_front();
    }
    double windowPeak = 0;
    for (const auto& [value, count] : m_recent) windowPeak = std::max(windowPeak, value);
    // Rises at once, falls smoothly: a flickering bar is hard to read.
    setLevel(windowPeak >= m_level ? windowPeak : m_level + (windowPeak - m_level) * kRelease);
}

void QtAudioLevelMeter::setLevel(double level) {
    if (level < 0.001) level = 0;
    if (level == m_level) return;
    m_level = level;
    emit levelChanged(level);
}
