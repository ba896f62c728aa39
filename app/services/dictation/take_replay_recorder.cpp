/*
 * Replays a kept take as if it were a live microphone. start() emits the whole buffer at once in
 * 100 ms chunks, and stop() only clears the recording flag.
 */
#include "app/services/dictation/take_replay_recorder.h"

namespace {
// 100 ms of audio a frame, as a microphone would send it.
constexpr qsizetype chunkBytes = AudioRecorder::sampleRate / 10 * AudioRecorder::bytesPerSample;
}  // namespace

TakeReplayRecorder::TakeReplayRecorder(QByteArray pcm, QObject* parent)
    : AudioRecorder(parent), _pcm(std::move(pcm)) {}

QCoro::Task<bool> TakeReplayRecorder::hasPermission() {
    co_return true;
}

QCoro::Task<> TakeReplayRecorder::start() {
    _recording = true;
    // The last chunk may be shorter: a 250 ms take goes out as 100, 100 and 50 ms.
    for (qsizetype offset = 0; offset < _pcm.size(); offset += chunkBytes)
        emit audioChunk(_pcm.mid(offset, chunkBytes));
    co_return;
}

QCoro::Task<> TakeReplayRecorder::stop() {
    _recording = false;
    co_return;
}
