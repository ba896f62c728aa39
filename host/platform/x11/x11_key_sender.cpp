#include "host/platform/x11/x11_key_sender.h"

#include <QDebug>
#include <QSet>
#include <thread>

#include "host/platform/x11/x11_keymap.h"

// Xlib defines Bool, Status and None: it comes after every Qt header.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

namespace host::x11 {

namespace {
constexpr int kMaxSpares = 64;

// The keysym that types one code point, or 0 for control characters we never type.
unsigned long keysymForCodePoint(char32_t cp) {
    if (cp == U'\t') return XK_Tab;
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
    if (cp <= 0xff) return cp;  // Latin-1 keysyms equal their code points
    return 0x01000000 + cp;
}
}  // namespace

KeySender::KeySender(QByteArray displayName, SyntheticKeyLedger* ledger, QObject* parent)
    : QObject(parent), _displayName(std::move(displayName)), _ledger(ledger) {
    _clock.start();
    _restoreTimer.setSingleShot(true);
    connect(&_restoreTimer, &QTimer::timeout, this, &KeySender::restoreSpares);
}

KeySender::~KeySender() {
    if (_restoreTimer.isActive()) restoreSpares();
}

bool KeySender::prepare() {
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

void KeySender::loadKeymap() {
    Display* display = _connection->display();
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    int count = maxKeycode - minKeycode + 1;
    KeySym* syms = XGetKeyboardMapping(display, ::KeyCode(minKeycode), count, &_keysymsPerKeycode);
    if (!syms) return;

    QHash<int, unsigned long> ours;  // spare keycodes we mapped ourselves
    for (auto it = _assigned.cbegin(); it != _assigned.cend(); ++it) ours.insert(it.value(), it.key());

    _direct.clear();
    _modifierKeycodes.clear();
    _spares.clear();
    for (int i = 0; i < count; ++i) {
        const int keycode = minKeycode + i;
        const KeySym* row = syms + i * _keysymsPerKeycode;
        bool empty = true;
        for (int j = 0; j < _keysymsPerKeycode; ++j) empty = empty && row[j] == NoSymbol;
        if (ours.contains(keycode)) {
            _spares << keycode;
            continue;
        }
        if (empty) {
            if (_spares.size() < kMaxSpares) _spares << keycode;
            continue;
        }
        KeySym plain = row[0];
        KeySym shifted = _keysymsPerKeycode > 1 ? row[1] : NoSymbol;
        if (shifted == NoSymbol) {
            // One symbol means a letter pair when it has cases.
            KeySym lower = NoSymbol;
            KeySym upper = NoSymbol;
            XConvertCase(plain, &lower, &upper);
            if (lower != upper) {
                plain = lower;
                shifted = upper;
            }
        }
        if (ModifierSet flag = modifierForKeysym(plain)) _modifierKeycodes.insert(keycode, flag);
        if (plain != NoSymbol && !_direct.contains(plain)) _direct.insert(plain, Direct{keycode, false});
        if (shifted != NoSymbol && !_direct.contains(shifted)) _direct.insert(shifted, Direct{keycode, true});
    }
    XFree(syms);
    if (!_reportedSpares) {
        _reportedSpares = true;
        qDebug().noquote() << QStringLiteral(
                                  "⌨️ Typing: %1 spare keycodes for characters outside the keymap")
                                  .arg(_spares.size());
    }
    // Keep only assignments whose keycode still belongs to us.
    for (auto it = _assigned.begin(); it != _assigned.end();) {
        it = _spares.contains(it.value()) ? std::next(it) : _assigned.erase(it);
    }
    _shiftKeycode = XKeysymToKeycode(display, XK_Shift_L);
    _controlKeycode = XKeysymToKeycode(display, XK_Control_L);
}

void KeySender::settle(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void KeySender::send(int keycode, bool press) {
    Display* display = _connection->display();
    if (!display || keycode == 0) return;
    if (_ledger) _ledger->expect(keycode, press);
    if (press) noteKeySent();
    XTestFakeKeyEvent(display, keycode, press ? True : False, CurrentTime);
}

void KeySender::tap(int keycode, bool shifted) {
    if (shifted) send(_shiftKeycode, true);
    send(keycode, true);
    send(keycode, false);
    if (shifted) send(_shiftKeycode, false);
}

void KeySender::noteKeySent() {
    const double now = double(_clock.nsecsElapsed()) / 1e6;
    _receiversDoneAtMs = std::max(_receiversDoneAtMs, now) + receiverKeyCostMs;
}

void KeySender::waitForReceivers() {
    const double wait = _receiversDoneAtMs - double(_clock.nsecsElapsed()) / 1e6;
    if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(qint64(wait * 1000)));
}

void KeySender::assignSpares(const QList<unsigned long>& keysyms, qsizetype from) {
    Display* display = _connection->display();
    if (_spares.isEmpty()) return;

    // The characters still to come that need a spare key, in order of first use.
    QList<unsigned long> wanted;
    QSet<unsigned long> seen;
    for (qsizetype j = from; j < keysyms.size() && wanted.size() < _spares.size(); ++j) {
        const unsigned long keysym = keysyms[j];
        if (_direct.contains(keysym) || _assigned.contains(keysym) || seen.contains(keysym)) continue;
        seen.insert(keysym);
        wanted << keysym;
    }
    if (wanted.isEmpty()) return;

    QSet<int> taken;
    for (int keycode : std::as_const(_assigned)) taken.insert(keycode);
    qsizetype freeCount = _spares.size() - taken.size();
    bool reusing = false;
    if (freeCount < wanted.size()) {
        // Make room: first what the rest of the text no longer needs, then what it
        // needs latest (fewest remaps overall).
        QHash<unsigned long, qsizetype> nextUse;
        for (auto it = _assigned.cbegin(); it != _assigned.cend(); ++it)
            nextUse.insert(it.key(), keysyms.size());
        for (qsizetype j = keysyms.size() - 1; j >= from; --j) {
            if (nextUse.contains(keysyms[j])) nextUse[keysyms[j]] = j;
        }
        QList<unsigned long> byLatestUse = nextUse.keys();
        std::sort(byLatestUse.begin(), byLatestUse.end(),
                  [&](unsigned long a, unsigned long b) { return nextUse[a] > nextUse[b]; });
        for (unsigned long keysym : byLatestUse) {
            if (freeCount >= wanted.size()) break;
            // Something needed before the last wanted character stays.
            if (nextUse[keysym] < keysyms.size() && freeCount > 0) break;
            taken.remove(_assigned.take(keysym));
            ++freeCount;
            reusing = true;
        }
        wanted = wanted.mid(0, freeCount);
    }

    QHash<int, unsigned long> newMapping;
    int next = 0;
    for (unsigned long keysym : std::as_const(wanted)) {
        while (next < _spares.size() && taken.contains(_spares[next])) ++next;
        if (next >= _spares.size()) break;
        newMapping.insert(_spares[next], keysym);
        _assigned.insert(keysym, _spares[next]);
        ++next;
    }

    // Receivers read the keymap when they get to the change notice, not when it was
    // sent: a remap before they have caught up would turn keys still queued at them
    // into the new characters. So wait until they have, by our estimate.
    waitForReceivers();
    // A key that changes meaning needs the receivers done with it, by a margin.
    if (reusing) settle(reuseMarginMs);

    // One request per run of consecutive keycodes: every request makes receivers
    // reload their keymap.
    QList<int> keycodes = newMapping.keys();
    std::sort(keycodes.begin(), keycodes.end());
    for (qsizetype i = 0; i < keycodes.size();) {
        qsizetype j = i;
        while (j + 1 < keycodes.size() && keycodes[j + 1] == keycodes[j] + 1) ++j;
        const int run = int(j - i + 1);
        QList<KeySym> syms(run * _keysymsPerKeycode, NoSymbol);
        for (int k = 0; k < run; ++k) {
            const KeySym keysym = newMapping.value(keycodes[i + k]);
            // Same symbol on both levels, so Shift or Caps Lock cannot change it.
            syms[k * _keysymsPerKeycode] = keysym;
            if (_keysymsPerKeycode > 1) syms[k * _keysymsPerKeycode + 1] = keysym;
        }
        XChangeKeyboardMapping(display, keycodes[i], _keysymsPerKeycode, syms.data(), run);
        i = j + 1;
    }
    XSync(display, False);
    settle(remapSettleMs);
    _receiversDoneAtMs = std::max(_receiversDoneAtMs, double(_clock.nsecsElapsed()) / 1e6);
}

void KeySender::typeKeysyms(const QList<unsigned long>& keysyms) {
    for (qsizetype i = 0; i < keysyms.size(); ++i) {
        if (_connection->isLost()) return;
        const unsigned long keysym = keysyms[i];
        if (auto it = _direct.constFind(keysym); it != _direct.cend()) {
            tap(it->keycode, it->shifted);
            continue;
        }
        // Maps this one and the next characters the keymap lacks, together.
        if (!_assigned.contains(keysym)) assignSpares(keysyms, i);
        if (auto it = _assigned.constFind(keysym); it != _assigned.cend()) {
            tap(it.value(), false);
        } else {
            qWarning().noquote() << QStringLiteral("⚠️ Typing: no spare key for U+%1; character skipped")
                                        .arg(keysym & 0xffffff, 4, 16, QLatin1Char('0'));
        }
    }
}

void KeySender::scheduleRestore() {
    if (_assigned.isEmpty()) return;
    // Only once every receiver has read the last mapping.
    const double untilDone = _receiversDoneAtMs - double(_clock.nsecsElapsed()) / 1e6;
    _restoreTimer.start(restoreDelayMs + std::max(0, int(untilDone)));
}

void KeySender::type(const QList<TypingStep>& steps) {
    _restoreTimer.stop();
    if (!prepare()) return;
    QList<unsigned long> keysyms;
    for (const TypingStep& step : steps) {
        if (step.isReturn) {
            keysyms << XK_Return;
            continue;
        }
        // A character of several code points (an emoji sequence, a letter with
        // marks) goes out one code point per key; receivers compose them again.
        for (char32_t cp : step.text.toUcs4()) {
            if (unsigned long keysym = keysymForCodePoint(cp)) keysyms << keysym;
        }
    }
    typeKeysyms(keysyms);
    if (Display* display = _connection->display()) XSync(display, False);
    scheduleRestore();
}

void KeySender::pressReturn() {
    if (!prepare()) return;
    typeKeysyms({XK_Return});
    if (Display* display = _connection->display()) XSync(display, False);
}

void KeySender::pressPaste() {
    _restoreTimer.stop();
    if (!prepare()) return;
    Display* display = _connection->display();
    auto v = _direct.constFind(XK_v);
    if (v == _direct.cend() || !_controlKeycode) {
        qWarning().noquote() << "❌ Paste: the keymap has no Ctrl or V key";
        return;
    }
    send(_controlKeycode, true);
    tap(v->keycode, v->shifted);
    send(_controlKeycode, false);
    XSync(display, False);
    scheduleRestore();
}

ModifierSet KeySender::heldModifiers() {
    if (!prepare()) return 0;
    char keys[32] = {};
    XQueryKeymap(_connection->display(), keys);
    ModifierSet flags = 0;
    for (auto it = _modifierKeycodes.cbegin(); it != _modifierKeycodes.cend(); ++it) {
        if (keys[it.key() / 8] & (1 << (it.key() % 8))) flags |= it.value();
    }
    return flags;
}

void KeySender::releaseHeldModifiers() {
    if (!prepare()) return;
    Display* display = _connection->display();
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (auto it = _modifierKeycodes.cbegin(); it != _modifierKeycodes.cend(); ++it) {
        if (keys[it.key() / 8] & (1 << (it.key() % 8))) send(it.key(), false);
    }
    XSync(display, False);
}

void KeySender::restoreSpares() {
    if (!_connection || _connection->isLost() || _assigned.isEmpty()) {
        _assigned.clear();
        return;
    }
    Display* display = _connection->display();
    waitForReceivers();
    QList<KeySym> empty(_keysymsPerKeycode, NoSymbol);
    for (int keycode : std::as_const(_assigned)) {
        XChangeKeyboardMapping(display, keycode, _keysymsPerKeycode, empty.data(), 1);
    }
    _assigned.clear();
    XSync(display, False);
}

}  // namespace host::x11
