/*
 * Sends each line to a replaceable sink held in a function-local static; with no sink, it writes
 * UTF-8 plus a newline to stdout and flushes at once.
 */
#include "app/utils/console_print.h"

#include <cstdio>

namespace {
std::function<void(const QString&)>& sink() {
    static std::function<void(const QString&)> instance;
    return instance;
}
}  // namespace

void consolePrint(const QString& line) {
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void setConsoleSinkForTesting(std::function<void(const QString&)> newSink) {
    sink() = std::move(newSink);
}
