/*
 * Fills and empties the process-wide callback slots on TextInjector for one owner. Each setter
 * marks this holder as having filled a slot, then stores the callback. The destructor clears all
 * seven slots, including ones this holder never set. A holder that set none leaves every slot
 * alone.
 */
#include "app/services/dictation/host_event_slots.h"

HostEventSlots::~HostEventSlots() {
    if (!_held) return;
    // The pressed slot is cleared through setHotkeyCallback, the same setter that setHotkeyPressed
    // fills it with; the other slots are assigned directly.
    TextInjector::setHotkeyCallback(nullptr);
    TextInjector::_hotkeyReleasedCallback = nullptr;
    TextInjector::_menuBarClickedCallback = nullptr;
    TextInjector::_systemWakeCallback = nullptr;
    TextInjector::_modeHotkeyPressedCallback = nullptr;
    TextInjector::_modeHotkeyReleasedCallback = nullptr;
    TextInjector::_pasteLastRequestedCallback = nullptr;
}

void HostEventSlots::setHotkeyPressed(TextInjector::Callback callback) {
    _held = true;
    TextInjector::setHotkeyCallback(std::move(callback));
}

void HostEventSlots::setHotkeyReleased(TextInjector::Callback callback) {
    _held = true;
    TextInjector::_hotkeyReleasedCallback = std::move(callback);
}

void HostEventSlots::setMenuBarClicked(TextInjector::Callback callback) {
    _held = true;
    TextInjector::_menuBarClickedCallback = std::move(callback);
}

void HostEventSlots::setSystemWake(TextInjector::Callback callback) {
    _held = true;
    TextInjector::_systemWakeCallback = std::move(callback);
}

void HostEventSlots::setModeHotkeyPressed(TextInjector::ModeCallback callback) {
    _held = true;
    TextInjector::_modeHotkeyPressedCallback = std::move(callback);
}

void HostEventSlots::setModeHotkeyReleased(TextInjector::ModeCallback callback) {
    _held = true;
    TextInjector::_modeHotkeyReleasedCallback = std::move(callback);
}

void HostEventSlots::setPasteLastRequested(TextInjector::Callback callback) {
    _held = true;
    TextInjector::_pasteLastRequestedCallback = std::move(callback);
}
