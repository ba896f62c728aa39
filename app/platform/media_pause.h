#pragma once

#include <memory>

// Pauses the media players that are playing when a dictation starts, and
// resumes exactly those when it ends. One per dictation; both calls return at
// once (the players answer in their own time).
class MediaPause {
public:
    virtual ~MediaPause() = default;
    // Players playing now are paused.
    virtual void pauseAtPress() = 0;
    // The players paused at the press play again, unless the user has since
    // played, paused or stopped them. The object may be dropped right after.
    virtual void resumeAtEnd() = 0;
};

// Where the platform offers no control over media players.
class NoMediaPause : public MediaPause {
public:
    void pauseAtPress() override {}
    void resumeAtEnd() override {}
};

namespace platform {

// This platform's media control; one that does nothing where there is none.
std::unique_ptr<MediaPause> newMediaPause();

}  // namespace platform
