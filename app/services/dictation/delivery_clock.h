#pragma once

#include <QElapsedTimer>
#include <QString>

// The latency one dictation actually had, from the release (or stop) to the
// final text and on to the host, for one line in the diagnostics log.
struct DeliveryClock {
    QElapsedTimer sinceStop;
    qint64 finalTextMs = -1;

    void start() { sinceStop.start(); }
    void finalTextReceived() { finalTextMs = sinceStop.elapsed(); }
    // "⏱️ Dictation latency: stop → final text 312 ms, → host 2 ms (total 314 ms, <how>)"
    QString handedToHostLine(const QString& how) const {
        const qint64 total = sinceStop.elapsed();
        return QStringLiteral(
                   "⏱️ Dictation latency: stop → final text %1 ms, → host %2 ms (total %3 ms, %4)")
            .arg(finalTextMs)
            .arg(total - finalTextMs)
            .arg(total)
            .arg(how);
    }
};
