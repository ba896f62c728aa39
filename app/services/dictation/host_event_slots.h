#pragma once

#include "app/services/dictation/text_injector.h"

// The host's event slots on the bridge client, as held by one controller.
// The slots are process-wide, so whoever fills them must empty them before it
// goes away: the client would otherwise call into a destroyed object.
class HostEventSlots {
public:
    HostEventSlots() = default;
    ~HostEventSlots();
    HostEventSlots(const HostEventSlots&) = delete;
    HostEventSlots& operator=(const HostEventSlots&) = delete;

    void setHotkeyPressed(TextInjector::Callback callback);
    void setHotkeyReleased(TextInjector::Callback callback);
    void setMenuBarClicked(TextInjector::Callback callback);
    void setSystemWake(TextInjector::Callback callback);
    void setModeHotkeyPressed(TextInjector::ModeCallback callback);
    void setModeHotkeyReleased(TextInjector::ModeCallback callback);
    void setPasteLastRequested(TextInjector::Callback callback);

private:
    // Only a holder that filled a slot empties them: another controller may own them.
    bool _held = false;
};
