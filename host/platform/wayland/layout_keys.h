#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "host/platform/host_platform.h"

struct xkb_keymap;

namespace host::wayland {

// A key of the user's layout: its evdev code and the modifier keys (evdev codes)
// held down for the wanted character.
struct LayoutKey {
    quint32 code = 0;
    QList<quint32> modifiers;
    bool operator==(const LayoutKey& other) const = default;
};

// Which keys of an XKB keymap's first layout give which keysyms, with Shift
// and AltGr (level 3) as the only modifiers used: a character that needs more
// is not typed but pasted.
class LayoutKeys {
public:
    LayoutKeys() = default;
    explicit LayoutKeys(xkb_keymap* keymap);
    std::optional<LayoutKey> keyFor(quint32 keysym) const;
    bool isEmpty() const { return _keys.isEmpty(); }

private:
    QHash<quint32, LayoutKey> _keys;
};

// A run of a text that goes out one way: typed on the layout, or pasted.
struct TypingSegment {
    bool paste = false;
    QList<TypingStep> steps;
    bool operator==(const TypingSegment& other) const = default;
};
// Splits a text into runs that the layout can type (Returns included) and runs
// that must be pasted (a character with a key missing anywhere in it).
QList<TypingSegment> segmentsFor(const QList<TypingStep>& steps, const LayoutKeys& keys);
// The keysyms a step types (one per code point; Return for a line break).
QList<quint32> keysymsOf(const TypingStep& step);

}  // namespace host::wayland
