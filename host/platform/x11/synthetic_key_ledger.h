#pragma once

#include <QHash>
#include <QMutex>
#include <deque>

namespace host::x11 {

// The keys we have sent through XTest and not yet seen come back. XTest has one
// device per seat, shared with every other injector (xdotool, remote desktops), so
// the source device alone cannot tell our keys from theirs; this list can.
//
// Entries are dropped by the monitor once it has proof that the server delivered
// every event of the job they belong to (a round trip after the sender flushed),
// never by a clock: a long job on a slow server must not be read as the user's keys.
// The sender types on its own thread, so every call is locked.
class SyntheticKeyLedger {
public:
    // Keys are only recorded while a monitor reads them back.
    void setListening(bool listening) {
        QMutexLocker lock(&_mutex);
        _listening = listening;
        if (!listening) _pending.clear();
    }

    void expect(int keycode, bool press) {
        QMutexLocker lock(&_mutex);
        if (_listening) _pending[slot(keycode, press)].push_back(_batch);
    }

    // Everything expected so far has reached the server (the sender synced).
    void markFlushed() {
        QMutexLocker lock(&_mutex);
        _flushed = _batch++;
    }

    quint64 flushedMark() const {
        QMutexLocker lock(&_mutex);
        return _flushed;
    }

    // True (and forgotten) when the event is one we sent.
    bool consume(int keycode, bool press) {
        QMutexLocker lock(&_mutex);
        auto it = _pending.find(slot(keycode, press));
        if (it == _pending.end()) return false;
        it.value().pop_front();
        if (it.value().empty()) _pending.erase(it);
        return true;
    }

    // The monitor has read every event the server produced up to `mark`: what is
    // still expected from those jobs will never come (it was sent while nobody read).
    void forgetUpTo(quint64 mark) {
        QMutexLocker lock(&_mutex);
        for (auto it = _pending.begin(); it != _pending.end();) {
            auto& batches = it.value();
            while (!batches.empty() && batches.front() <= mark) batches.pop_front();
            it = batches.empty() ? _pending.erase(it) : std::next(it);
        }
    }

    qsizetype pendingCount() const {
        QMutexLocker lock(&_mutex);
        qsizetype n = 0;
        for (const auto& batches : _pending) n += qsizetype(batches.size());
        return n;
    }

private:
    static int slot(int keycode, bool press) { return keycode * 2 + (press ? 1 : 0); }

    mutable QMutex _mutex;
    bool _listening = false;
    quint64 _batch = 1;
    quint64 _flushed = 0;
    QHash<int, std::deque<quint64>> _pending;
};

}  // namespace host::x11
