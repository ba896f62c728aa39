#include "app/platform/audio/qt_audio_recorder.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QDebug>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include "app/platform/audio/audio_inputs.h"

using namespace Qt::StringLiterals;

QtAudioRecorder::QtAudioRecorder(QObject* parent) : AudioRecorder(parent), m_presence(new QTimer(this)) {
    // PulseAudio ends the stream of an unplugged device without a word to Qt, nor
    // does Qt signal every removal: the device list is looked at while recording.
    m_presence->setInterval(250);
    connect(m_presence, &QTimer::timeout, this, [this] {
        if (!m_source || !audio_inputs::find(m_inputId).isNull()) return;
        m_presence->stop();
        emit captureError(u"the microphone was disconnected"_s);
    });
}

QtAudioRecorder::~QtAudioRecorder() {
    stopNow();
}

QCoro::Task<bool> QtAudioRecorder::hasPermission() {
    // Linux has no microphone permission of its own: a usable input device is the answer.
    co_return !audio_inputs::choose(m_preferred).isNull();
}

QCoro::Task<> QtAudioRecorder::start() {
    stopNow();
    const QAudioDevice device = audio_inputs::choose(m_preferred);
    if (device.isNull()) throw AudioRecorderError(u"No audio input device"_s);

    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channelCount);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format)) {
        throw AudioRecorderError(u"The audio input does not support 16 kHz mono 16-bit capture"_s);
    }

    // The settings' level meter lets go of its device before this one opens.
    AudioCaptureActivity::instance().setActive(true);
    m_source = audio_inputs::openSource(device, format);
    m_inputId = audio_inputs::idOf(device);
    qDebug().noquote() << u"🎙️ Microphone: %1"_s.arg(device.description());
    // Small buffers keep chunks near 20 ms, as the speech service expects a steady stream.
    m_source->setBufferSize(sampleRate * bytesPerSample * 40 / 1000);
    connect(m_source, &QAudioSource::stateChanged, this, [this](QAudio::State) {
        if (m_source && m_source->error() != QAudio::NoError && m_source->error() != QAudio::UnderrunError) {
            emit captureError(QStringLiteral("audio input error %1").arg(int(m_source->error())));
        }
    });
    QIODevice* io = m_source->start();
    if (!io || m_source->error() == QAudio::OpenError) {
        stopNow();
        throw AudioRecorderError(u"Could not open the audio input"_s);
    }
    m_device = io;
    connect(io, &QIODevice::readyRead, this, &QtAudioRecorder::readAvailable);
    m_presence->start();
    co_return;
}

QCoro::Task<> QtAudioRecorder::stop() {
    // Audio captured but not yet read is the end of what the user said.
    readAvailable();
    stopNow();
    co_return;
}

bool QtAudioRecorder::isRecording() const {
    return m_source != nullptr;
}

void QtAudioRecorder::readAvailable() {
    if (!m_device) return;
    QByteArray data = m_device->readAll();
    if (!data.isEmpty()) emit audioChunk(data);
}

void QtAudioRecorder::stopNow() {
    if (!m_source) return;
    QAudioSource* source = m_source;
    m_source = nullptr;
    if (m_device) disconnect(m_device, nullptr, this, nullptr);
    m_device = nullptr;
    audio_inputs::release(source);
    m_inputId.clear();
    m_presence->stop();
    AudioCaptureActivity::instance().setActive(false);
}
