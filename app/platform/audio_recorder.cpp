/*
 * Picks the recorder for this process: a file replay when the command line names one, otherwise
 * the audio module's recorder.
 */
#include "app/platform/audio_recorder.h"

#include <QCoreApplication>

#include "app/platform/audio_replay_option.h"
#include "app/platform/file_audio_recorder.h"
#include "app/platform/module_audio_recorder.h"

AudioRecorder::AudioRecorder(QObject* parent) : QObject(parent) {}

AudioRecorder::~AudioRecorder() = default;

std::unique_ptr<AudioRecorder> AudioRecorder::createDefault() {
    // Without an application object there are no arguments to read, so the module recorder is
    // used.
    if (QCoreApplication::instance()) {
        const AudioReplayOption replay = AudioReplayOption::fromArguments(QCoreApplication::arguments());
        if (!replay.path.isEmpty()) return std::make_unique<FileAudioRecorder>(replay.path);
    }
    return std::make_unique<ModuleAudioRecorder>();
}
