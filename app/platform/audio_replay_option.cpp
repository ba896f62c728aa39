/*
 * Finds the first "--audio-file" in the arguments and keeps the argument after it as an absolute
 * path when it names a readable file; otherwise the reason goes into problem.
 */
#include "app/platform/audio_replay_option.h"

#include <QFileInfo>

AudioReplayOption AudioReplayOption::fromArguments(const QStringList& arguments) {
    AudioReplayOption option;
    const qsizetype index = arguments.indexOf(QStringLiteral("--audio-file"));
    if (index < 0) return option;
    option.asked = true;
    if (index + 1 >= arguments.size()) {
        option.problem = QStringLiteral("--audio-file needs a path");
        return option;
    }
    // A relative path is resolved against the current working directory.
    const QString path = QFileInfo(arguments.at(index + 1)).absoluteFilePath();
    if (!QFileInfo(path).isReadable()) {
        option.problem = QStringLiteral("Audio file not readable: %1").arg(path);
        return option;
    }
    option.path = path;
    return option;
}
