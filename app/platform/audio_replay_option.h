#pragma once

#include <QString>
#include <QStringList>

// `--audio-file PATH` on the command line: every recording replays that file
// instead of the microphone (for demos and scripted runs).
struct AudioReplayOption {
    bool asked = false;
    // Absolute and readable; empty when not asked or unusable.
    QString path;
    // Why an asked-for file cannot be used.
    QString problem;

    static AudioReplayOption fromArguments(const QStringList& arguments);
};
