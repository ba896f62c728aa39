#pragma once

#include <QString>

// What a valid temporary key allows: whose stream it is and how much audio
// is left this month (negative: no limit).
struct SpeechGrant {
    QString userId;
    double remainingSeconds = -1;

    bool valid() const { return !userId.isEmpty(); }
};

// The audio one stream carried, measured by the server, for the key it was opened with.
struct SpeechUsage {
    QString key;
    QString userId;
    double seconds = 0;
};
