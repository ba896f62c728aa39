#include "host/platform/x11/xtest_typer.h"

#include <xkbcommon/xkbcommon.h>

#include <QDebug>
#include <QSet>
#include <array>
#include <cmath>
#include <thread>

#include "host/platform/x11/cpu_contention.h"
#include "host/platform/x11/x11_focus.h"
#include "host/platform/x11/x11_keymap.h"

// Xlib defines Bool, Status and None: it comes after every Qt header.
// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace host::x11 {

namespace {
constexpr int kMaxSpares = 64;

// The character a key types, or 0 for keys that type none (dead keys, modifiers).
char32_t codePointForKeysym(KeySym keysym) {
    return char32_t(xkb_keysym_to_utf32(xkb_keysym_t(keysym)));
}

// The code point one step of the text goes out as, or 0 for control characters we
// never type. Line breaks are Return, whatever they were.
char32_t typedCodePoint(char32_t cp) {
    if (cp == U'\n' || cp == U'\r') return U'\r';
    if (cp == U'\t') return cp;
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
    return cp;
}

KeySym keysymForCodePoint(char32_t cp) {
    if (cp == U'\r') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    return KeySym(xkb_utf32_to_keysym(uint32_t(cp)));
}
}  // namespace

XTestTyper::XTestTyper(QByteArray displayName, SyntheticKeyLedger* ledger, QObject* parent)
    : QObject(parent), _displayName(std::move(displayName)), _ledger(ledger), _restoreTimer(this) {
    _clock.start();
    _restoreTimer.setSingleShot(true);
    connect(&_restoreTimer, &QTimer::timeout, this, &XTestTyper::restoreSpares);
}

XTestTyper::~XTestTyper() {
    if (!_assigned.isEmpty()) restoreSpares();
}

bool XTestTyper::prepare() {
    if (_connection && _connection->peerClosed()) _connection->markLost();
    if (_connection && _connection->isLost()) {
        // The server went away (or restarted): start over with a new connection.
        _connection.reset();
        _assigned.clear();
    }
    if (!_connection) _connection = std::make_unique<Connection>(_displayName);
    Display* display = _connection->display();
    if (!display) {
        if (!_warnedUnavailable) qWarning().noquote() << "❌ Typing: no X display to type into";
        _warnedUnavailable = true;
        _connection.reset();
        return false;
    }
    _warnedUnavailable = false;
    loadKeymap();
    return !_connection->isLost();
}

void XTestTyper::loadKeymap() {
    Display* display = _connection->display();
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return;
    // The state our keys will be read in: the active group and the locked
    // modifiers (Caps Lock, Num Lock). Held modifiers are waited out before a job.
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    const unsigned locked = state.locked_mods;
    _capsLocked = locked & LockMask;
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    _keysymsPerKeycode = 0;
    if (KeySym* syms = XGetKeyboardMapping(display, ::KeyCode(minKeycode), 1, &_keysymsPerKeycode))
        XFree(syms);

    QHash<int, char32_t> ours;  // spare keycodes we mapped ourselves
    for (auto it = _assigned.cbegin(); it != _assigned.cend(); ++it) ours.insert(it->keycode, it.key());

    _direct.clear();
    _modifierKeycodes.clear();
    _spares.clear();
    QHash<char32_t, Direct> shiftedOnly;
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        if (ours.contains(keycode)) {
            _spares << keycode;
            continue;
        }
        if (XkbKeyNumGroups(xkb, keycode) == 0) {
            if (_spares.size() < kMaxSpares) _spares << keycode;
            continue;
        }
        if (ModifierSet flag = modifierForKeysym(XkbKeySymEntry(xkb, keycode, 0, 0))) {
            _modifierKeycodes.insert(keycode, flag);
            continue;
        }
        for (bool shifted : {false, true}) {
            const unsigned mods = locked | (shifted ? ShiftMask : 0);
            unsigned consumed = 0;
            KeySym keysym = NoSymbol;
            if (!XkbTranslateKeyCode(xkb, ::KeyCode(keycode), XkbBuildCoreState(mods, state.group), &consumed,
                                     &keysym) ||
                keysym == NoSymbol)
                continue;
            // Caps Lock that the key's type does not use still upper-cases its letter.
            if ((mods & LockMask) && !(consumed & LockMask)) {
                KeySym lower = NoSymbol;
                KeySym upper = NoSymbol;
                XConvertCase(keysym, &lower, &upper);
                keysym = upper;
            }
            const char32_t cp = codePointForKeysym(keysym);
            if (!cp) continue;
            // A key without Shift wins over one with it.
            QHash<char32_t, Direct>& table = shifted ? shiftedOnly : _direct;
            if (!table.contains(cp)) table.insert(cp, Direct{keycode, shifted});
        }
    }
    for (auto it = shiftedOnly.cbegin(); it != shiftedOnly.cend(); ++it) {
        if (!_direct.contains(it.key())) _direct.insert(it.key(), it.value());
    }
    XkbFreeKeyboard(xkb, 0, True);

    if (!_reportedSpares) {
        _reportedSpares = true;
        qDebug().noquote() << QStringLiteral(
                                  "⌨️ Typing: %1 spare keycodes for characters outside the keymap")
                                  .arg(_spares.size());
    }
    // Keep only assignments whose keycode still belongs to us.
    for (auto it = _assigned.begin(); it != _assigned.end();) {
        it = _spares.contains(it->keycode) ? std::next(it) : _assigned.erase(it);
    }
    _shiftKeycode = XKeysymToKeycode(display, XK_Shift_L);
    _controlKeycode = XKeysymToKeycode(display, XK_Control_L);
    _insertKeycode = XKeysymToKeycode(display, XK_Insert);
    // The V key of the active layout, else the key that carries a Latin v in any
    // group: applications match Ctrl+V on the Latin letter in either case.
    auto v = _direct.constFind(U'v');
    _vKeycode = v != _direct.cend() ? v->keycode : XKeysymToKeycode(display, XK_v);
}

double XTestTyper::nowMs() const {
    return double(_clock.nsecsElapsed()) / 1e6;
}

void XTestTyper::settle(int ms) {
    // Keys still in Xlib's buffer have not been sent: waiting before they are
    // would protect nothing.
    if (Display* display = _connection->display()) XSync(display, False);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void XTestTyper::send(int keycode, bool press) {
    Display* display = _connection->display();
    if (!display || keycode == 0) return;
    if (_ledger) _ledger->expect(keycode, press);
    if (press) noteKeySent();
    XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
}

void XTestTyper::tap(int keycode, bool shifted) {
    if (shifted) send(_shiftKeycode, true);
    send(keycode, true);
    send(keycode, false);
    if (shifted) send(_shiftKeycode, false);
}

void XTestTyper::noteKeySent() {
    const double now = double(_clock.nsecsElapsed()) / 1e6;
    _receiversDoneAtMs = std::max(_receiversDoneAtMs, now) + receiverKeyCostMs * _slowdown;
}

void XTestTyper::waitForReceivers() {
    if (Display* display = _connection->display()) XSync(display, False);
    const double wait = _receiversDoneAtMs - double(_clock.nsecsElapsed()) / 1e6;
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(qint64(wait * 1000)));
}

namespace {
// Which levels of a spare key a character takes: a letter both (its two cases),
// anything else one.
bool isCased(char32_t cp) {
    KeySym lower = NoSymbol;
    KeySym upper = NoSymbol;
    XConvertCase(keysymForCodePoint(cp), &lower, &upper);
    return lower != upper;
}
}  // namespace

void XTestTyper::assignSpares(const QList<char32_t>& codePoints, qsizetype from) {
    // It waits for receivers: never with the server held.
    releaseServer();
    if (_spares.isEmpty()) return;

    // The window of text ahead that fits half the spare keys (two levels each): its
    // characters that need one, in order of first use. Consecutive windows thereby
    // use different keys, so a receiver that reads the keymap a window late still
    // types right.
    const qsizetype windowLevels = std::max<qsizetype>(2, _spares.size() / 2 * 2);
    QList<char32_t> window;
    QSet<char32_t> inWindow;
    qsizetype levelsNeeded = 0;
    for (qsizetype j = from; j < codePoints.size(); ++j) {
        const char32_t cp = codePoints[j];
        if (_direct.contains(cp) || inWindow.contains(cp)) continue;
        const int levels = isCased(cp) ? 2 : 1;
        if (levelsNeeded + levels > windowLevels && !window.isEmpty()) break;
        levelsNeeded += levels;
        inWindow.insert(cp);
        window << cp;
    }
    if (window.isEmpty()) return;

    // Levels that characters of the window already have stay as they are.
    QSet<std::pair<int, int>> taken;
    for (auto it = _assigned.cbegin(); it != _assigned.cend(); ++it) {
        if (!inWindow.contains(it.key())) continue;
        taken.insert({it->keycode, it->level});
        if (it->cased) taken.insert({it->keycode, 1});
    }
    // Keys with a free level, the one typed longest ago first.
    QList<int> free;
    for (int keycode : std::as_const(_spares)) {
        if (!taken.contains({keycode, 0}) || !taken.contains({keycode, 1})) free << keycode;
    }
    std::stable_sort(free.begin(), free.end(), [this](int a, int b) {
        return _lastTypedAtMs.value(a, -1e9) < _lastTypedAtMs.value(b, -1e9);
    });

    QHash<char32_t, Spare> newSpares;
    QSet<int> changed;
    double lastUse = -1e9;
    for (char32_t cp : std::as_const(window)) {
        if (_assigned.contains(cp)) continue;
        const bool cased = isCased(cp);
        for (int keycode : std::as_const(free)) {
            const bool levelFree[2] = {!taken.contains({keycode, 0}), !taken.contains({keycode, 1})};
            if (cased ? !(levelFree[0] && levelFree[1]) : !(levelFree[0] || levelFree[1])) continue;
            const int level = levelFree[0] ? 0 : 1;
            const KeySym keysym = keysymForCodePoint(cp);
            KeySym lower = NoSymbol;
            KeySym upper = NoSymbol;
            XConvertCase(keysym, &lower, &upper);
            newSpares.insert(cp, Spare{keycode, level, cased, cased && keysym == upper});
            taken.insert({keycode, level});
            if (cased) taken.insert({keycode, 1});
            changed.insert(keycode);
            lastUse = std::max(lastUse, _lastTypedAtMs.value(keycode, -1e9));
            break;
        }
    }
    if (newSpares.isEmpty()) return;
    // What the changed keys held before goes; what they keep (a level a character
    // of the window still has) is sent again unchanged.
    for (auto it = _assigned.begin(); it != _assigned.end();) {
        const bool overwritten = changed.contains(it->keycode) && !inWindow.contains(it.key());
        it = overwritten ? _assigned.erase(it) : std::next(it);
    }
    _assigned.insert(newSpares);

    // Receivers read the keymap when they get to the change notice, not when it was
    // sent: a remap before they have caught up would turn keys still queued at them
    // into the new characters. So wait until they have, by our estimate, and until
    // the keys that change meaning were typed long enough ago.
    // The load may have changed since the job began.
    _slowdown = cpuContention();
    double phaseStart = nowMs();
    waitForReceivers();
    _phases.receiversMs += nowMs() - phaseStart;
    phaseStart = nowMs();
    const double sinceLastUse = nowMs() - lastUse;
    const double reuseAfter = reuseAfterMs * _slowdown;
    if (sinceLastUse < reuseAfter) settle(int(std::ceil(reuseAfter - sinceLastUse)));
    _phases.reuseMs += nowMs() - phaseStart;
    phaseStart = nowMs();

    // One keymap change for the whole batch: receivers reload their keymap once
    // per change instead of once per run of keycodes.
    const int requests = changeSpareKeys(changed) ? 1 : 0;
    _phases.remapMs += nowMs() - phaseStart;
    ++_phases.remaps;
    _phases.requests += requests;
    phaseStart = nowMs();
    settle(int(std::ceil(remapSettleMs * _slowdown)));
    _phases.settleMs += nowMs() - phaseStart;
    // Receivers spend a while reloading the keymap before the keys that follow.
    _receiversDoneAtMs = std::max(_receiversDoneAtMs, double(_clock.nsecsElapsed()) / 1e6) +
                         keymapReloadCostMs * _slowdown * requests;
}

bool XTestTyper::changeSpareKeys(const QSet<int>& keycodes) {
    // What each key carries now, by level.
    QHash<int, SpareKeySymbols> symbols;
    for (auto it = _assigned.cbegin(); it != _assigned.cend(); ++it) {
        if (!keycodes.contains(it->keycode)) continue;
        SpareKeySymbols& key = symbols[it->keycode];
        const KeySym keysym = keysymForCodePoint(it.key());
        if (it->cased) {
            KeySym lower = NoSymbol;
            KeySym upper = NoSymbol;
            XConvertCase(keysym, &lower, &upper);
            key = SpareKeySymbols{{lower, upper}, true};
        } else {
            key.levels[size_t(it->level)] = keysym;
        }
    }
    return changeKeySymbols(_connection->display(), keycodes, symbols);
}

bool XTestTyper::keysHeld(int keycode) {
    // Also sends the keys still buffered: the answer is the state after them.
    char keys[32] = {};
    XQueryKeymap(_connection->display(), keys);
    const auto down = [&keys](int code) {
        return code > 0 && code < 256 && (keys[code / 8] & (1 << (code % 8)));
    };
    // The key about to be pressed, still held by the user (the letter of a hotkey let go
    // after its modifiers), would swallow our press.
    if (down(keycode)) return true;
    for (auto it = _modifierKeycodes.cbegin(); it != _modifierKeycodes.cend(); ++it) {
        if (down(it.key())) return true;
    }
    return false;
}

void XTestTyper::holdServer() {
    if (_serverHeld) return;
    XGrabServer(_connection->display());
    _serverHeld = true;
    _serverHeldAtMs = double(_clock.nsecsElapsed()) / 1e6;
}

void XTestTyper::releaseServer() {
    if (!_serverHeld) return;
    _serverHeld = false;
    if (Display* display = _connection->display()) {
        XUngrabServer(display);
        // A round trip without the grab: the clients held back get their turn
        // before our next grab comes in.
        XSync(display, False);
    }
}

void XTestTyper::waitWhileKeysHeld(int keycode, bool keepServer) {
    bool paused = false;
    while (_connection->display() && !_connection->isLost() && !_abandoned) {
        // While the server is ours, no other client's request (another injector's
        // key) gets between the look at the keyboard and our key.
        holdServer();
        if (!keysHeld(keycode)) break;
        releaseServer();
        if (!paused) qDebug().noquote() << "⌨️ Typing: paused while the user holds keys";
        paused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(modifierPollMs));
    }
    if (!keepServer) releaseServer();
    if (paused) qDebug().noquote() << "⌨️ Typing: keys up, going on";
}

void XTestTyper::tapUnmodified(int keycode, bool shifted) {
    // Before every key, not only the first: a modifier pressed while a long text
    // goes out would turn the next letters into shortcuts.
    waitWhileKeysHeld(keycode, true);
    tap(keycode, shifted);
    // The other clients are held back a short while at a time.
    if (double(_clock.nsecsElapsed()) / 1e6 - _serverHeldAtMs >= serverHoldMs) releaseServer();
}

bool XTestTyper::focusIsOn(const QString& target) {
    if (target.isEmpty()) return true;
    return QString::number(focusedTopLevel(_connection->display())) == target;
}

void XTestTyper::typeCodePoints(const QList<char32_t>& codePoints) {
    for (qsizetype i = 0; i < codePoints.size(); ++i) {
        if (_connection->isLost() || _abandoned) return;
        const char32_t cp = codePoints[i];
        if (auto it = _direct.constFind(cp); it != _direct.cend()) {
            tapUnmodified(it->keycode, it->shifted);
            continue;
        }
        // Maps this one and the next characters the keymap lacks, together.
        if (!_assigned.contains(cp)) assignSpares(codePoints, i);
        if (auto it = _assigned.constFind(cp); it != _assigned.cend()) {
            // Alphabetic: Shift gives the other case, Caps Lock inverts that. Any
            // other key: Shift gives the second level.
            tapUnmodified(it->keycode, it->cased ? it->upper != _capsLocked : it->level == 1);
            _lastTypedAtMs.insert(it->keycode, double(_clock.nsecsElapsed()) / 1e6);
        } else {
            // Dictated text stays out of the log: a count only.
            ++_skipped;
        }
    }
}

void XTestTyper::finishJob() {
    if (_connection && !_connection->isLost()) releaseServer();
    _serverHeld = false;
    if (_skipped > 0) {
        qWarning().noquote() << QStringLiteral(
                                    "⚠️ Typing: no spare key left for %1 character(s); they were skipped")
                                    .arg(_skipped);
        _skipped = 0;
    }
    if (_connection && !_connection->isLost()) {
        if (Display* display = _connection->display()) XSync(display, False);
    }
    // Every key of this job has reached the server.
    if (_ledger) _ledger->markFlushed();
}

void XTestTyper::scheduleRestore() {
    if (_assigned.isEmpty()) return;
    // Only once every receiver has read the last mapping.
    const double untilDone = _receiversDoneAtMs - double(_clock.nsecsElapsed()) / 1e6;
    _restoreTimer.start(int(restoreDelayMs * _slowdown) + std::max(0, int(untilDone)));
}

void XTestTyper::type(const QList<TypingStep>& steps) {
    _restoreTimer.stop();
    if (!prepare()) return;
    _slowdown = cpuContention();
    QList<char32_t> codePoints;
    for (const TypingStep& step : steps) {
        if (step.isReturn) {
            codePoints << U'\r';
            continue;
        }
        // A character of several code points (an emoji sequence, a letter with
        // marks) goes out one code point per key; receivers compose them again.
        for (char32_t cp : step.text.toUcs4()) {
            if (char32_t typed = typedCodePoint(cp)) codePoints << typed;
        }
    }
    const double start = nowMs();
    const TypingPhases before = _phases;
    typeCodePoints(codePoints);
    finishJob();
    scheduleRestore();
    const double total = nowMs() - start;
    ++_phases.jobs;
    _phases.keys += int(codePoints.size());
    _phases.totalMs += total;
    _phases.keysMs += total - (_phases.receiversMs - before.receiversMs) -
                      (_phases.reuseMs - before.reuseMs) - (_phases.remapMs - before.remapMs) -
                      (_phases.settleMs - before.settleMs);
}

bool XTestTyper::pressReturn(const QString& target) {
    _restoreTimer.stop();
    if (!prepare()) return false;
    // The focus is looked at with the server held: no window switch gets between.
    const auto key = _direct.constFind(U'\r');
    waitWhileKeysHeld(key != _direct.cend() ? key->keycode : 0, true);
    const bool pressed = !_abandoned && key != _direct.cend() && focusIsOn(target);
    if (pressed) tap(key->keycode, key->shifted);
    finishJob();
    return pressed;
}

bool XTestTyper::pressPaste(const QString& target, PasteChord chord,
                            const std::function<void()>& beforeKeystroke) {
    _restoreTimer.stop();
    if (!prepare()) return false;
    Display* display = _connection->display();
    waitWhileKeysHeld(0, true);
    auto skip = [&] {
        finishJob();
        return false;
    };
    if (_abandoned || !focusIsOn(target)) return skip();
    if (chord == PasteChord::automatic)
        chord = isTerminal(focusedWindowClass(display)) ? PasteChord::shiftInsert : PasteChord::controlV;
    QList<int> modifiers;
    int key = 0;
    switch (chord) {
        case PasteChord::shiftInsert:
            modifiers = {_shiftKeycode};
            key = _insertKeycode;
            break;
        case PasteChord::controlShiftV:
            modifiers = {_controlKeycode, _shiftKeycode};
            key = _vKeycode;
            break;
        case PasteChord::automatic:
        case PasteChord::controlV:
            modifiers = {_controlKeycode};
            key = _vKeycode;
            break;
    }
    if (!key || modifiers.contains(0)) {
        qWarning().noquote() << "❌ Paste: the keymap lacks a key of the paste shortcut";
        return skip();
    }
    if (beforeKeystroke) beforeKeystroke();
    for (int modifier : std::as_const(modifiers)) send(modifier, true);
    tap(key, false);
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it) send(*it, false);
    finishJob();
    scheduleRestore();
    return true;
}

void XTestTyper::restoreSpares() {
    _restoreTimer.stop();
    if (!_connection || _connection->isLost() || _assigned.isEmpty()) {
        _assigned.clear();
        return;
    }
    Display* display = _connection->display();
    waitForReceivers();
    QSet<int> keycodes;
    for (const Spare& spare : std::as_const(_assigned)) keycodes.insert(spare.keycode);
    _assigned.clear();
    changeSpareKeys(keycodes);
    _lastTypedAtMs.clear();
    XSync(display, False);
}

}  // namespace host::x11
