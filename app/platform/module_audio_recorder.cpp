/*
 * Loads the audio backend only when a recorder is first needed, then forwards every call to it and
 * relays its chunk and error signals.
 */
#include "app/platform/module_audio_recorder.h"

#include "app/platform/audio_backend.h"

ModuleAudioRecorder::ModuleAudioRecorder(QObject* parent) : AudioRecorder(parent) {}

ModuleAudioRecorder::~ModuleAudioRecorder() = default;

AudioRecorder& ModuleAudioRecorder::recorder() {
    if (m_recorder) return *m_recorder;
    AudioBackend* backend = AudioBackend::get();
    // m_recorder stays empty after this throw, so each later call tries the backend again and
    // throws again.
    if (!backend) throw AudioUnavailableError(AudioBackend::loadError());
    m_recorder = backend->makeRecorder();
    // Inputs chosen before the recorder existed are applied now.
    m_recorder->setPreferredInputs(m_preferred);
    connect(m_recorder.get(), &AudioRecorder::audioChunk, this, &AudioRecorder::audioChunk);
    connect(m_recorder.get(), &AudioRecorder::captureError, this, &AudioRecorder::captureError);
    return *m_recorder;
}

QCoro::Task<bool> ModuleAudioRecorder::hasPermission() {
    co_return co_await recorder().hasPermission();
}

QCoro::Task<> ModuleAudioRecorder::start() {
    co_await recorder().start();
}

QCoro::Task<> ModuleAudioRecorder::stop() {
    // Never started: nothing to load the module for.
    if (m_recorder) co_await m_recorder->stop();
}

bool ModuleAudioRecorder::isRecording() const {
    // Stays false without loading the module until a recorder has been created.
    return m_recorder && m_recorder->isRecording();
}

void ModuleAudioRecorder::setPreferredInputs(const QStringList& ids) {
    // Kept so that a recorder created later still receives them.
    m_preferred = ids;
    if (m_recorder) m_recorder->setPreferredInputs(ids);
}
