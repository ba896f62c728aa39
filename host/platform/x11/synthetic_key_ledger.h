#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <deque>

namespace host::x11 {

// The keys we have just sent through XTest and not yet seen come back. XTest has one
// device per seat, shared with every other injector (xdotool, remote desktops), so
// the source device alone cannot tell our keys from theirs; this list can.
class SyntheticKeyLedger {
public:
    SyntheticKeyLedger() { _clock.start(); }

    void expect(int keycode, bool press) {
        _pending[slot(keycode, press)].push_back(_clock.elapsed());
        if (++_sinceCleanup >= 4096) dropExpired();
    }

    // True (and forgotten) when the event is one we sent.
    bool consume(int keycode, bool press) {
        auto it = _pending.find(slot(keycode, press));
        if (it == _pending.end()) return false;
        auto& times = it.value();
        // Entries nobody saw come back (the monitor was off) must not swallow a
        // later key from someone else.
        const qint64 now = _clock.elapsed();
        while (!times.empty() && now - times.front() > kExpiryMs) times.pop_front();
        if (times.empty()) {
            _pending.erase(it);
            return false;
        }
        times.pop_front();
        return true;
    }

private:
    static constexpr qint64 kExpiryMs = 5000;

    void dropExpired() {
        _sinceCleanup = 0;
        const qint64 now = _clock.elapsed();
        for (auto it = _pending.begin(); it != _pending.end();) {
            auto& times = it.value();
            while (!times.empty() && now - times.front() > kExpiryMs) times.pop_front();
            it = times.empty() ? _pending.erase(it) : std::next(it);
        }
    }

    int _sinceCleanup = 0;
    static int slot(int keycode, bool press) { return keycode * 2 + (press ? 1 : 0); }
    QElapsedTimer _clock;
    QHash<int, std::deque<qint64>> _pending;
};

}  // namespace host::x11
