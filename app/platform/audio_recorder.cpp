#include "app/platform/audio_recorder.h"

#include "app/platform/qt_audio_recorder.h"

namespace {

std::function<std::unique_ptr<AudioRecorder>()>& defaultFactory() {
    static std::function<std::unique_ptr<AudioRecorder>()> factory;
    return factory;
}

}  // namespace

AudioRecorder::AudioRecorder(QObject* parent) : QObject(parent) {}

AudioRecorder::~AudioRecorder() = default;

std::unique_ptr<AudioRecorder> AudioRecorder::createDefault() {
    if (defaultFactory()) {
        if (auto recorder = defaultFactory()()) return recorder;
    }
    return std::make_unique<QtAudioRecorder>();
}

void AudioRecorder::setDefaultFactory(std::function<std::unique_ptr<AudioRecorder>()> factory) {
    defaultFactory() = std::move(factory);
}
