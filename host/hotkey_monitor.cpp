/*
 * Turns hotkey names into modifier flags and key codes, then recognises the main hotkey and the
 * per-mode hotkeys and reports them to HotkeyActions. Input arrives either as raw key events
 * through handle() or as press and release of desktop shortcuts bound by id. setHotkey,
 * registerModeHotkey and clearModeHotkeys change the bindings, and each change is pushed at once
 * to whichever backend is running. isHoldMode picks hold behaviour (a press and a matching
 * release) or toggle behaviour (one press each time the combination is reached).
 * isCurrentlyHolding, hotkeyTriggered, currentlyHeldModeId and triggeredModeIds remember what has
 * already fired, so that each press is reported once.
 */
#include "host/hotkey_monitor.h"

#include <QDebug>
#include <QHash>

namespace host {

namespace {

// Several spellings share one flag. Lookups lower-case the name first, so every key here is
// lower-case. The table is built on the first call and reused after that.
const QHash<QString, ModifierSet>& modifierTable() {
    static const QHash<QString, ModifierSet> table = {
        {QStringLiteral("control"), modifier::control},   {QStringLiteral("ctrl"), modifier::control},
        {QStringLiteral("option"), modifier::option},     {QStringLiteral("alt"), modifier::option},
        {QStringLiteral("command"), modifier::command},   {QStringLiteral("cmd"), modifier::command},
        {QStringLiteral("meta"), modifier::command},      {QStringLiteral("fn"), modifier::function},
        {QStringLiteral("function"), modifier::function}, {QStringLiteral("shift"), modifier::shift},
    };
    return table;
}

// Keys are lower-case names, because keyCodeForName lower-cases before it looks a name up. Aliases
// such as "enter" and "return", or "esc" and "escape", give the same code.
const QHash<QString, KeyCode>& keyTable() {
    static const QHash<QString, KeyCode> table = {
        {"a", 0},       {"b", 11},         {"c", 8},      {"d", 2},      {"e", 14},      {"f", 3},
        {"g", 5},       {"h", 4},          {"i", 34},     {"j", 38},     {"k", 40},      {"l", 37},
        {"m", 46},      {"n", 45},         {"o", 31},     {"p", 35},     {"q", 12},      {"r", 15},
        {"s", 1},       {"t", 17},         {"u", 32},     {"v", 9},      {"w", 13},      {"x", 7},
        {"y", 16},      {"z", 6},          {"0", 29},     {"1", 18},     {"2", 19},      {"3", 20},
        {"4", 21},      {"5", 23},         {"6", 22},     {"7", 26},     {"8", 28},      {"9", 25},
        {"space", 49},  {"return", 36},    {"enter", 36}, {"tab", 48},   {"escape", 53}, {"esc", 53},
        {"delete", 51}, {"backspace", 51}, {"f1", 122},   {"f2", 120},   {"f3", 99},     {"f4", 118},
        {"f5", 96},     {"f6", 97},        {"f7", 98},    {"f8", 100},   {"f9", 101},    {"f10", 109},
        {"f11", 103},   {"f12", 111},      {"up", 126},   {"down", 125}, {"left", 123},  {"right", 124},
        {"-", 27},      {"=", 24},         {"[", 33},     {"]", 30},     {"\\", 42},     {";", 41},
        {"'", 39},      {",", 43},         {".", 47},     {"/", 44},     {"`", 50},
    };
    return table;
}

// ["control", "shift"], as the names were received.
QString listText(const QStringList& names) {
    QStringList quoted;
    for (const QString& name : names) quoted << QStringLiteral("\"%1\"").arg(name);
    return QStringLiteral("[%1]").arg(quoted.join(QStringLiteral(", ")));
}

// An absent or empty key means a modifier-only hotkey and gives no warning. An unknown non-empty
// name also yields no code, so that hotkey quietly becomes modifier-only apart from the warning.
std::optional<KeyCode> keyCodeFor(const std::optional<QString>& key) {
    if (!key || key->isEmpty()) return std::nullopt;
    auto code = keyCodeForName(*key);
    if (!code) {
        qWarning().noquote()
            << QStringLiteral("⚠️ Unknown hotkey key \"%1\": the hotkey is modifiers-only").arg(*key);
    }
    return code;
}

}  // namespace

// Flags are ORed together, so duplicates and aliases are harmless. For example, ["Ctrl",
// "control", "shift"] gives control|shift. An empty list, or a list where every name is unknown,
// gives 0.
ModifierSet modifierFlagsForNames(const QStringList& names) {
    ModifierSet flags = 0;
    for (const QString& name : names) {
        auto it = modifierTable().find(name.toLower());
        if (it != modifierTable().end()) {
            flags |= it.value();
        } else {
            qWarning().noquote() << QStringLiteral("⚠️ Unknown hotkey modifier \"%1\" ignored").arg(name);
        }
    }
    return flags;
}

std::optional<KeyCode> keyCodeForName(const QString& name) {
    auto it = keyTable().find(name.toLower());
    if (it == keyTable().end()) return std::nullopt;
    return it.value();
}

HotkeyMonitor::HotkeyMonitor(KeyboardMonitor* keyboard, HotkeyActions* actions)
    : _keyboard(keyboard), _actions(actions) {}

// The shortcut backend is kept only when there is no raw keyboard. Passing both therefore uses the
// keyboard alone.
HotkeyMonitor::HotkeyMonitor(KeyboardMonitor* keyboard, ShortcutMonitor* shortcuts, HotkeyActions* actions)
    : _keyboard(keyboard), _shortcuts(keyboard ? nullptr : shortcuts), _actions(actions) {}

// Stops whichever backend exists, because enableHotkeyMonitor gave it callbacks that capture this
// object.
HotkeyMonitor::~HotkeyMonitor() {
    if (_keyboard) _keyboard->stop();
    if (_shortcuts) _shortcuts->stop();
}

// Returns with no warning when there is no backend. Of the modifiers a backend cannot detect, only
// fn is reported; any other unsupported bits pass silently.
void HotkeyMonitor::warnIfUnsupported(ModifierSet flags, const QString& what) const {
    ModifierSet supported = modifier::mask;
    if (_keyboard)
        supported = _keyboard->supportedModifiers();
    else if (_shortcuts)
        supported = _shortcuts->supportedModifiers();
    else
        return;
    // These are the requested bits that the backend cannot see. For example, fn|control against a
    // backend that supports only control leaves fn.
    ModifierSet missing = flags & ~supported;
    if (missing & modifier::function) {
        qWarning().noquote()
            << QStringLiteral(
                   "⚠️ %1 needs the fn key, which this platform cannot detect: it will not fire")
                   .arg(what);
    }
}

// Replaces the main binding but leaves isCurrentlyHolding and hotkeyTriggered as they were. When
// no backend is running, the new binding takes effect on the next enableHotkeyMonitor.
void HotkeyMonitor::setHotkey(const QStringList& modifiers, const std::optional<QString>& key) {
    targetModifiers = modifierFlagsForNames(modifiers);
    targetKeyCode = keyCodeFor(key);
    qDebug().noquote() << QStringLiteral("🎹 Hotkey set - modifiers: %1, key: %2, keyCode: %3")
                              .arg(listText(modifiers), key ? *key : QStringLiteral("none"))
                              .arg(targetKeyCode.value_or(0));
    warnIfUnsupported(targetModifiers, QStringLiteral("Hotkey"));
    updateConsumedChords();
}

void HotkeyMonitor::registerModeHotkey(const QString& modeId, const QStringList& modifiers,
                                       const std::optional<QString>& key) {
    // insert overwrites any earlier binding with the same modeId, so registering a mode again
    // changes its hotkey.
    ModeHotkeyBinding binding{modifierFlagsForNames(modifiers), keyCodeFor(key)};
    modeHotkeys.insert(modeId, binding);
    qDebug().noquote() << QStringLiteral(
                              "🎹 Mode hotkey registered - modeId: %1, modifiers: %2, key: %3, keyCode: %4")
                              .arg(modeId, listText(modifiers), key ? *key : QStringLiteral("none"))
                              .arg(binding.keyCode.value_or(0));
    warnIfUnsupported(binding.modifiers, QStringLiteral("Mode hotkey %1").arg(modeId));
    updateConsumedChords();
}

// Dropping the held and triggered mode state means a later release of a removed mode matches
// nothing and is not reported. Main-hotkey state is untouched.
void HotkeyMonitor::clearModeHotkeys() {
    modeHotkeys.clear();
    currentlyHeldModeId.reset();
    triggeredModeIds.clear();
    qDebug().noquote() << "🎹 All mode hotkeys cleared";
    updateConsumedChords();
}

// Modifier-only bindings are skipped, and equal chords are kept once. A main ctrl+space and a mode
// ctrl+space give one chord. Modifiers are masked before they are compared.
QList<KeyChord> HotkeyMonitor::consumedChords() const {
    QList<KeyChord> chords;
    auto add = [&chords](ModifierSet modifiers, std::optional<KeyCode> keyCode) {
        if (!keyCode) return;
        KeyChord chord{modifiers & modifier::mask, *keyCode};
        if (!chords.contains(chord)) chords.append(chord);
    };
    add(targetModifiers, targetKeyCode);
    for (const ModeHotkeyBinding& binding : modeHotkeys) add(binding.modifiers, binding.keyCode);
    return chords;
}

// Modes with neither a modifier nor a key are skipped. If a mode binding equals the main one after
// masking, only the mode id is bound. For example, main cmd+K and mode "x" cmd+K bind just
// "mode:x". Otherwise the main shortcut is put first.
QList<Shortcut> HotkeyMonitor::shortcuts() const {
    QList<Shortcut> list;
    bool mainTaken = false;
    for (auto it = modeHotkeys.cbegin(); it != modeHotkeys.cend(); ++it) {
        const ModifierSet modifiers = it->modifiers & modifier::mask;
        if (modifiers == 0 && !it->keyCode) continue;
        if (modifiers == (targetModifiers & modifier::mask) && it->keyCode == targetKeyCode) mainTaken = true;
        list.append(Shortcut{modeShortcutPrefix + it.key(), modifiers, it->keyCode});
    }
    // An empty main hotkey (no modifiers, no key) is not bound at all.
    if (!mainTaken && (targetModifiers != 0 || targetKeyCode))
        list.prepend(Shortcut{mainShortcutId, targetModifiers & modifier::mask, targetKeyCode});
    return list;
}

// In hold mode a second press of the main shortcut while it is held is ignored. In toggle mode
// every press is reported. For modes, the prefix is stripped and unknown ids are ignored. In hold
// mode only one mode can be held: pressing another mode while one is held does nothing.
void HotkeyMonitor::handleShortcutPressed(const QString& id) {
    if (id == mainShortcutId) {
        if (isHoldMode) {
            if (isCurrentlyHolding) return;
            isCurrentlyHolding = true;
            qDebug().noquote() << "🎹 Hold mode shortcut: PRESSED";
        } else {
            qDebug().noquote() << "🎹 Toggle mode shortcut: PRESSED";
        }
        return _actions->hotkeyPressed();
    }
    if (!id.startsWith(modeShortcutPrefix)) return;
    const QString modeId = id.mid(modeShortcutPrefix.size());
    if (!modeHotkeys.contains(modeId)) return;
    if (isHoldMode) {
        if (currentlyHeldModeId) return;
        currentlyHeldModeId = modeId;
    }
    qDebug().noquote() << QStringLiteral("🎹 Mode shortcut: PRESSED (%1)").arg(modeId);
    _actions->modeHotkeyPressed(modeId);
}

// Releases matter only in hold mode. The main release is reported only while holding, and a mode
// release only for the mode currently held, so stray or repeated releases are dropped.
void HotkeyMonitor::handleShortcutReleased(const QString& id) {
    if (!isHoldMode) return;
    if (id == mainShortcutId) {
        if (!isCurrentlyHolding) return;
        isCurrentlyHolding = false;
        qDebug().noquote() << "🎹 Hold mode shortcut: RELEASED";
        return _actions->hotkeyReleased();
    }
    if (!id.startsWith(modeShortcutPrefix)) return;
    const QString modeId = id.mid(modeShortcutPrefix.size());
    if (currentlyHeldModeId != modeId) return;
    currentlyHeldModeId.reset();
    qDebug().noquote() << QStringLiteral("🎹 Mode shortcut: RELEASED (%1)").arg(modeId);
    _actions->modeHotkeyReleased(modeId);
}

void HotkeyMonitor::updateConsumedChords() {
    // Modifier-only hotkeys stay visible to everyone: taking modifiers away would
    // break every shortcut that starts with them.
    if (_keyboard && _keyboard->isRunning()) _keyboard->consumeChords(consumedChords());
    if (_shortcuts && _shortcuts->isRunning()) _shortcuts->bind(shortcuts());
}

// Calling disable first makes a repeated enable a restart that also resets the main hold and
// toggle flags. The shortcut path returns even when start fails and does not fall back to the
// keyboard. An empty bind problem means the bind succeeded.
void HotkeyMonitor::enableHotkeyMonitor() {
    disableHotkeyMonitor();
    qDebug().noquote() << "🎹 Enabling hotkey monitor...";
    if (_shortcuts) {
        ShortcutMonitor::Handlers handlers;
        handlers.pressed = [this](const QString& id) { handleShortcutPressed(id); };
        handlers.released = [this](const QString& id) { handleShortcutReleased(id); };
        handlers.bindResult = [](const QString& id, const QString& problem) {
            if (problem.isEmpty()) return;
            qWarning().noquote()
                << QStringLiteral("⚠️ Hotkey %1 could not be bound: %2").arg(id, problem);
        };
        // The bindings are pushed only after start succeeds, because updateConsumedChords skips
        // backends that are not running.
        if (_shortcuts->start(std::move(handlers))) {
            updateConsumedChords();
            qDebug().noquote() << "✅ Hotkey monitor enabled (desktop shortcuts)";
        }
        return;
    }
    if (!_keyboard) return;
    // The handler runs on the main thread; the monitor owns the backend, so it
    // never outlives this object.
    if (_keyboard->start([this](const KeyEvent& event) { handle(event); })) {
        updateConsumedChords();
        qDebug().noquote() << "✅ Hotkey monitor enabled";
    }
}

// Resets only the main-hotkey flags; currentlyHeldModeId and triggeredModeIds stay until
// clearModeHotkeys.
void HotkeyMonitor::disableHotkeyMonitor() {
    if (_keyboard) _keyboard->stop();
    if (_shortcuts) _shortcuts->stop();
    isCurrentlyHolding = false;
    hotkeyTriggered = false;
}

bool HotkeyMonitor::isMonitoring() const {
    return (_keyboard && _keyboard->isRunning()) || (_shortcuts && _shortcuts->isRunning());
}

// Modifiers are masked once here. Key-up carries no modifiers onward, and the event's repeat flag
// is not looked at.
void HotkeyMonitor::handle(const KeyEvent& event) {
    ModifierSet flags = event.modifiers & modifier::mask;
    switch (event.type) {
        case KeyEvent::Type::FlagsChanged:
            handleFlagsChanged(flags);
            break;
        case KeyEvent::Type::KeyDown:
            handleKeyDown(event.keyCode, flags);
            break;
        case KeyEvent::Type::KeyUp:
            handleKeyUp(event.keyCode);
            break;
    }
}

// When the main hotkey and a mode hotkey are both the same modifier-only set, the mode wins. For
// example, with main ctrl+shift and mode "m" ctrl+shift, a held main is released and only "m" is
// reported.
void HotkeyMonitor::handleFlagsChanged(ModifierSet flags) {
    flags &= modifier::mask;

    // A modifiers-only mode hotkey identical to a modifiers-only main hotkey wins.
    bool modeShadowsMain = false;
    for (const ModeHotkeyBinding& binding : std::as_const(modeHotkeys)) {
        if (!binding.keyCode && binding.modifiers == flags) {
            modeShadowsMain = true;
            break;
        }
    }
    if (modeShadowsMain && !targetKeyCode && flags == targetModifiers && targetModifiers != 0) {
        if (isCurrentlyHolding) {
            isCurrentlyHolding = false;
            _actions->hotkeyReleased();
        }
        handleModeFlags(flags);
        return;
    }

    // A main hotkey with a key is handled in handleKeyDown, so modifier changes only concern the
    // modes.
    if (targetKeyCode) {
        handleModeFlags(flags);
        return;
    }

    // The match must be exact. Holding ctrl+shift when the target is ctrl does not match, and it
    // ends a hold.
    bool matches = targetModifiers != 0 && flags == targetModifiers;
    if (isHoldMode) {
        if (matches && !isCurrentlyHolding) {
            isCurrentlyHolding = true;
            qDebug().noquote() << "🎹 Hold mode: PRESSED";
            _actions->hotkeyPressed();
        } else if (!matches && isCurrentlyHolding) {
            isCurrentlyHolding = false;
            qDebug().noquote() << "🎹 Hold mode: RELEASED";
            _actions->hotkeyReleased();
        }
    } else {
        // Fires once when the combination is reached, and re-arms when the flags leave it. For
        // example, ctrl down fires; adding shift re-arms; releasing shift reaches ctrl again and
        // fires again.
        if (matches && !hotkeyTriggered) {
            hotkeyTriggered = true;
            qDebug().noquote() << "🎹 Toggle mode: PRESSED";
            _actions->hotkeyPressed();
        } else if (!matches) {
            hotkeyTriggered = false;
        }
    }
    handleModeFlags(flags);
}

// Takes the first modifier-only mode, in the QMap's key order, whose modifiers equal the flags
// exactly. In hold mode, once the flags match no such mode, whichever mode is held is released,
// including one started by its key. In toggle mode, that same no-match case clears every triggered
// id.
void HotkeyMonitor::handleModeFlags(ModifierSet flags) {
    std::optional<QString> id;
    for (auto it = modeHotkeys.cbegin(); it != modeHotkeys.cend(); ++it) {
        if (!it->keyCode && it->modifiers != 0 && it->modifiers == flags) {
            id = it.key();
            break;
        }
    }

    if (isHoldMode) {
        if (!id && currentlyHeldModeId) {
            QString modeId = *currentlyHeldModeId;
            currentlyHeldModeId.reset();
            qDebug().noquote() << QStringLiteral("🎹 Mode hotkey hold: RELEASED (%1)").arg(modeId);
            _actions->modeHotkeyReleased(modeId);
        } else if (id && !currentlyHeldModeId) {
            currentlyHeldModeId = id;
            qDebug().noquote() << QStringLiteral("🎹 Mode hotkey hold: PRESSED (%1)").arg(*id);
            _actions->modeHotkeyPressed(*id);
        }
    } else {
        if (id && !triggeredModeIds.contains(*id)) {
            triggeredModeIds.insert(*id);
            qDebug().noquote() << QStringLiteral("🎹 Mode hotkey toggle: PRESSED (%1)").arg(*id);
            _actions->modeHotkeyPressed(*id);
        } else if (!id) {
            triggeredModeIds.clear();
        }
    }
}

// Events without a key code are ignored. The first mode, in key order, whose key and exact
// modifiers match is tried before the main hotkey. In hold mode, repeated key-downs of the held
// mode do not fire again. In toggle mode a mode fires again only after handleModeFlags has cleared
// triggeredModeIds.
void HotkeyMonitor::handleKeyDown(std::optional<KeyCode> keyCode, ModifierSet flags) {
    flags &= modifier::mask;
    if (!keyCode) return;
    const KeyCode kc = *keyCode;

    for (auto it = modeHotkeys.cbegin(); it != modeHotkeys.cend(); ++it) {
        if (it->keyCode != kc || it->modifiers != flags) continue;
        const QString id = it.key();
        bool sameAsMain = targetKeyCode == kc && flags == targetModifiers;
        if (isHoldMode) {
            if (currentlyHeldModeId != id) {
                currentlyHeldModeId = id;
                qDebug().noquote() << QStringLiteral("🎹 Mode hotkey key hold: PRESSED (%1)").arg(id);
                _actions->modeHotkeyPressed(id);
            }
        } else if (!triggeredModeIds.contains(id)) {
            triggeredModeIds.insert(id);
            qDebug().noquote() << QStringLiteral("🎹 Mode hotkey key toggle: PRESSED (%1)").arg(id);
            _actions->modeHotkeyPressed(id);
        }
        // A mode bound to the same chord as the main hotkey takes it, and the main is not
        // reported. Any other matching mode still lets the main check run.
        if (sameAsMain) return;
        break;
    }

    // In toggle mode nothing records this press, so every matching key-down is reported.
    if (targetKeyCode == kc && flags == targetModifiers) {
        if (isHoldMode) {
            if (!isCurrentlyHolding) {
                isCurrentlyHolding = true;
                qDebug().noquote() << "🎹 Hold mode key: PRESSED";
                _actions->hotkeyPressed();
            }
        } else {
            qDebug().noquote() << "🎹 Toggle mode key: PRESSED";
            _actions->hotkeyPressed();
        }
    }
}

// Only hold mode reacts to key-up. A held mode is released when its key comes up, whatever
// modifiers are down. The early return keeps the same key-up from also releasing the main hotkey.
void HotkeyMonitor::handleKeyUp(std::optional<KeyCode> keyCode) {
    if (!isHoldMode || !keyCode) return;
    const KeyCode kc = *keyCode;

    if (currentlyHeldModeId) {
        auto it = modeHotkeys.constFind(*currentlyHeldModeId);
        if (it != modeHotkeys.cend() && it->keyCode == kc) {
            QString modeId = *currentlyHeldModeId;
            currentlyHeldModeId.reset();
            qDebug().noquote() << QStringLiteral("🎹 Mode hotkey key hold: RELEASED (%1)").arg(modeId);
            _actions->modeHotkeyReleased(modeId);
            return;
        }
    }

    if (targetKeyCode == kc && isCurrentlyHolding) {
        isCurrentlyHolding = false;
        qDebug().noquote() << "🎹 Hold mode key: RELEASED";
        _actions->hotkeyReleased();
    }
}

}  // namespace host
