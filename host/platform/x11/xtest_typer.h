#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "host/platform/host_platform.h"
#include "host/platform/x11/synthetic_key_ledger.h"
#include "host/platform/x11/x11_connection.h"

namespace host::x11 {

// Where the typing time went, summed over jobs; for the benches.
struct TypingPhases {
    int jobs = 0;
    int keys = 0;
    int remaps = 0;    // keymap changes (one per batch of characters outside the keymap)
    int requests = 0;  // requests those changes took
    double totalMs = 0;
    double receiversMs = 0;  // waiting for receivers to catch up before a remap
    double reuseMs = 0;      // waiting until a reassigned key was typed long enough ago
    double remapMs = 0;      // building and sending the keymap change
    double settleMs = 0;     // the wait after it
    double keysMs = 0;       // keys, modifier checks and server grabs
};

// Keystrokes through XTest, on the thread it lives in, with its own connection.
// The server applies its keyboard state (active layout group, Caps Lock, Num Lock)
// to synthetic keys as to real ones, so the key for each character is looked up in
// that state. Characters no key gives go through spare keycodes that are remapped
// to them for the time of typing.
class XTestTyper : public QObject {
    Q_OBJECT
public:
    explicit XTestTyper(QByteArray displayName = {}, SyntheticKeyLedger* ledger = nullptr,
                        QObject* parent = nullptr);
    ~XTestTyper() override;

    // Between keys, a modifier the user presses pauses the typing until it is up
    // again: no typed letter ever becomes a shortcut.
    void type(const QList<TypingStep>& steps);
    // False (nothing pressed) when a non-empty target (a top-level window id in
    // decimal) no longer has the focus.
    bool pressReturn(const QString& target);
    // The chord; automatic is Shift+Insert in terminal emulators (Ctrl+V is a
    // control character there) and Ctrl+V everywhere else. The same focus check as
    // pressReturn. beforeKeystroke runs right before the keys go out.
    bool pressPaste(const QString& target, PasteChord chord, const std::function<void()>& beforeKeystroke);
    // The phases so far, and zeroes them.
    TypingPhases takePhases() { return std::exchange(_phases, {}); }
    // Gives the spare keycodes back now.
    void restoreSpares();
    // From any thread: a job paused for held modifiers stops waiting (and sends
    // nothing more); for shutting down.
    void abandonWaits() { _abandoned = true; }

    // The receiver timings below are for an idle machine; typing scales them by how
    // contended the CPUs are (see cpu_contention.h).
    // Receivers re-read the keymap some time after it changes; a remapped key typed
    // before that arrives as the old character.
    int remapSettleMs = 40;
    // What one key costs a slow receiver; sets how far behind we assume it is.
    double receiverKeyCostMs = 2.0;
    // What reloading the keymap after a remap costs a receiver.
    double keymapReloadCostMs = 10.0;
    // A spare keycode gets another character only this long after it was last
    // typed: how far behind a busy receiver may be reading its keymap, whatever
    // our estimate of it says. A receiver drawing its first glyph of another
    // script (a font lookup, on a loaded machine) falls a few hundred ms behind.
    int reuseAfterMs = 400;
    // Spare keycodes go back to no symbol this long after receivers caught up (by
    // our estimate); a receiver still behind would lose the last characters.
    int restoreDelayMs = 1000;
    // How often a paused job looks at the modifiers again.
    int modifierPollMs = 10;
    // Typing holds the server (other clients wait) at most this long at a time.
    double serverHoldMs = 2.0;

private:
    struct Direct {
        int keycode = 0;
        bool shifted = false;
    };
    struct Spare {
        int keycode = 0;
        // Two characters share a key, one per level; cased letters take both
        // levels for their two cases, so the shift state picks one under Caps Lock too.
        int level = 0;
        bool cased = false;
        bool upper = false;
    };
    bool prepare();
    void loadKeymap();
    void tap(int keycode, bool shifted);
    void send(int keycode, bool press);
    void typeCodePoints(const QList<char32_t>& codePoints);
    // Maps the characters from `from` on that lack a key onto spare keycodes, as
    // many as fit, in one go; keys the coming text no longer needs are reused.
    void assignSpares(const QList<char32_t>& codePoints, qsizetype from);
    // Sends the keys' levels as assigned now (none: back to no symbol) in one
    // keymap change.
    bool changeSpareKeys(const QSet<int>& keycodes);
    void finishJob();
    void scheduleRestore();
    void noteKeySent();
    void waitForReceivers();
    void settle(int ms);
    double nowMs() const;
    // Sends what is buffered and returns once the user holds no modifier key
    // and not `keycode` (0: none); with keepServer, holding the server grabbed
    // (the caller sends its key and ungrabs).
    void waitWhileKeysHeld(int keycode, bool keepServer = false);
    // One key with no modifier of the user's down.
    void tapUnmodified(int keycode, bool shifted);
    bool keysHeld(int keycode);
    void holdServer();
    void releaseServer();
    bool focusIsOn(const QString& target);

    std::unique_ptr<Connection> _connection;
    QByteArray _displayName;
    SyntheticKeyLedger* _ledger;
    int _keysymsPerKeycode = 0;
    bool _capsLocked = false;
    QHash<char32_t, Direct> _direct;
    QHash<int, ModifierSet> _modifierKeycodes;
    QList<int> _spares;                 // keycodes without any symbol, ascending
    QHash<char32_t, Spare> _assigned;   // character → spare key level mapped to it now
    QHash<int, double> _lastTypedAtMs;  // spare keycode → when it was last typed
    int _shiftKeycode = 0;
    int _controlKeycode = 0;
    int _insertKeycode = 0;
    int _vKeycode = 0;
    bool _warnedUnavailable = false;
    bool _reportedSpares = false;
    int _skipped = 0;
    std::atomic<bool> _abandoned{false};
    bool _serverHeld = false;
    double _serverHeldAtMs = 0;
    QTimer _restoreTimer;
    QElapsedTimer _clock;
    double _receiversDoneAtMs = 0;
    // How much slower than on an idle machine receivers run now (at the job's
    // start and at each remap).
    double _slowdown = 1.0;
    TypingPhases _phases;
};

}  // namespace host::x11
