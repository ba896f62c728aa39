#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "host/platform/host_platform.h"

namespace host {

// Union of the modifiers the names stand for; unknown names are ignored.
ModifierSet modifierFlagsForNames(const QStringList& names);
// The portable key code for a key name (case-insensitive), or none.
std::optional<KeyCode> keyCodeForName(const QString& name);

struct ModeHotkeyBinding {
    ModifierSet modifiers = 0;
    std::optional<KeyCode> keyCode;
};

// What a recognised hotkey leads to; the application delegate implements it.
class HotkeyActions {
public:
    virtual ~HotkeyActions() = default;
    virtual void hotkeyPressed() = 0;
    virtual void hotkeyReleased() = 0;
    virtual void modeHotkeyPressed(const QString& modeId) = 0;
    virtual void modeHotkeyReleased(const QString& modeId) = 0;
};

// Recognises the main hotkey and the mode hotkeys in the raw key stream, in hold
// and toggle mode. Hotkeys with an ordinary key are kept from the focused
// application while monitoring runs; modifier-only ones are only observed.
//
// Where the desktop binds shortcuts instead (Wayland), the hotkeys are bound there
// by id (mainShortcutId, modeShortcutPrefix + mode id) and the same hold and
// toggle rules apply to their press and release.
class HotkeyMonitor {
public:
    static inline const QString mainShortcutId = QStringLiteral("hotkey");
    static inline const QString modeShortcutPrefix = QStringLiteral("mode:");

    HotkeyMonitor(KeyboardMonitor* keyboard, HotkeyActions* actions);
    // Hotkeys through desktop shortcuts; used only when there is no raw keyboard.
    HotkeyMonitor(KeyboardMonitor* keyboard, ShortcutMonitor* shortcuts, HotkeyActions* actions);
    ~HotkeyMonitor();

    void setHotkey(const QStringList& modifiers, const std::optional<QString>& key);
    void registerModeHotkey(const QString& modeId, const QStringList& modifiers,
                            const std::optional<QString>& key);
    void clearModeHotkeys();
    void enableHotkeyMonitor();
    void disableHotkeyMonitor();
    bool isMonitoring() const;
    // The hotkeys (main and mode) that have an ordinary key.
    QList<KeyChord> consumedChords() const;
    // The hotkeys as desktop shortcuts; a mode hotkey equal to the main one takes it.
    QList<Shortcut> shortcuts() const;
    // Press and release of a bound shortcut.
    void handleShortcutPressed(const QString& id);
    void handleShortcutReleased(const QString& id);

    void handle(const KeyEvent& event);
    void handleFlagsChanged(ModifierSet flags);
    void handleKeyDown(std::optional<KeyCode> keyCode, ModifierSet flags);
    void handleKeyUp(std::optional<KeyCode> keyCode);

    ModifierSet targetModifiers = 0;
    std::optional<KeyCode> targetKeyCode;
    bool hotkeyTriggered = false;
    bool isHoldMode = false;
    bool isCurrentlyHolding = false;
    QMap<QString, ModeHotkeyBinding> modeHotkeys;
    std::optional<QString> currentlyHeldModeId;
    QSet<QString> triggeredModeIds;

private:
    void handleModeFlags(ModifierSet flags);
    void updateConsumedChords();
    void warnIfUnsupported(ModifierSet flags, const QString& what) const;

    KeyboardMonitor* _keyboard;
    ShortcutMonitor* _shortcuts = nullptr;
    HotkeyActions* _actions;
};

}  // namespace host
