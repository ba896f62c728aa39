/*
 * Builds, from an XKB keymap, a table from each keysym to the evdev key and the evdev modifier
 * keys that type it, using layout 0 with only Shift and level 3 as modifiers, and uses that table
 * to split typing steps into typed and pasted runs. The constructor scans levels 0 to 3 over every
 * keycode and keeps one way to reach each keysym. It then turns Shift and level-3 masks into the
 * modifier keys found in the same scan, and drops any keysym whose modifier has no plain key.
 * segmentsFor asks keyFor about every keysym that keysymsOf yields for a step.
 */
#include "host/platform/wayland/layout_keys.h"

#include <xkbcommon/xkbcommon.h>

namespace host::wayland {

namespace {

// XKB keycodes are evdev codes plus 8: keycodes below 8 are skipped, and 8 is subtracted from
// every stored code.
constexpr quint32 kEvdevOffset = 8;
constexpr quint32 kReturnKeysym = 0xff0d;
constexpr quint32 kShiftKeysym = 0xffe1;   // Shift_L
constexpr quint32 kLevel3Keysym = 0xfe03;  // ISO_Level3_Shift

}  // namespace

LayoutKeys::LayoutKeys(xkb_keymap* keymap) {
    if (!keymap) return;
    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    // AltGr sets the level-3 modifier, Mod5 in the usual keymaps.
    const xkb_mod_index_t level3Index = xkb_keymap_mod_get_index(keymap, "Mod5");
    // A modifier the keymap lacks gives an empty mask, so no level is ever marked as needing it.
    const xkb_mod_mask_t shift = shiftIndex == XKB_MOD_INVALID ? 0 : 1u << shiftIndex;
    const xkb_mod_mask_t level3 = level3Index == XKB_MOD_INVALID ? 0 : 1u << level3Index;

    // Level 1 first, so a character reachable without modifiers is typed so.
    struct Found {
        xkb_keycode_t key;
        xkb_mod_mask_t mask;
    };
    QHash<quint32, Found> found;
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
    for (xkb_level_index_t level = 0; level < 4; ++level) {
        for (xkb_keycode_t key = min; key <= max; ++key) {
            // Levels a key does not have under layout 0 are skipped, and so are levels that give
            // anything other than exactly one keysym.
            if (key < kEvdevOffset || level >= xkb_keymap_num_levels_for_key(keymap, key, 0)) continue;
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, level, &syms) != 1) continue;
            xkb_mod_mask_t masks[8];
            // Of at most 8 masks reaching this level, the first one made only of Shift and level-3
            // bits is taken; a level reachable only with Control or other modifiers is left out.
            const size_t count = xkb_keymap_key_get_mods_for_level(keymap, key, 0, level, masks, 8);
            std::optional<xkb_mod_mask_t> usable;
            for (size_t i = 0; i < count && !usable; ++i)
                if ((masks[i] & ~(shift | level3)) == 0) usable = masks[i];
            if (!usable) continue;
            // AltGr is also on a key no keyboard has (<LVL3>, below the real
            // one): the highest key that gives it is the one users press.
            const bool modifierKey = level == 0 && (syms[0] == kShiftKeysym || syms[0] == kLevel3Keysym);
            // A later key replaces an earlier find only when it gives Shift_L or ISO_Level3_Shift
            // at level 0 with no modifier, so the highest such key wins; every other keysym keeps
            // its first find.
            if (found.contains(syms[0]) && !(modifierKey && *usable == 0)) continue;
            found.insert(syms[0], {key, *usable});
        }
    }
    // The default {0, 1} stands for a missing modifier key: key 0 fails the checks below.
    const auto shiftKey = found.value(kShiftKeysym, {0, 1});
    const auto level3Key = found.value(kLevel3Keysym, {0, 1});
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        // Example: keycode 38 is stored as evdev code 30.
        LayoutKey key{it->key - kEvdevOffset, {}};
        if (it->mask & shift) {
            // A keysym needing Shift is kept only if a key gives Shift_L with no modifier held;
            // otherwise it has no entry and its characters are pasted.
            if (shiftKey.key == 0 || shiftKey.mask != 0) continue;
            key.modifiers << shiftKey.key - kEvdevOffset;
        }
        if (it->mask & level3) {
            if (level3Key.key == 0 || level3Key.mask != 0) continue;
            key.modifiers << level3Key.key - kEvdevOffset;
        }
        _keys.insert(it.key(), key);
    }
}

std::optional<LayoutKey> LayoutKeys::keyFor(quint32 keysym) const {
    const auto it = _keys.constFind(keysym);
    if (it == _keys.cend()) return std::nullopt;
    return *it;
}

QList<quint32> keysymsOf(const TypingStep& step) {
    if (step.isReturn) return {kReturnKeysym};
    QList<quint32> keysyms;
    // Each UCS-4 code point becomes one keysym, so a character made of several code points needs a
    // key for each.
    for (char32_t codePoint : step.text.toUcs4()) keysyms << xkb_utf32_to_keysym(codePoint);
    return keysyms;
}

QList<TypingSegment> segmentsFor(const QList<TypingStep>& steps, const LayoutKeys& keys) {
    QList<TypingSegment> segments;
    for (const TypingStep& step : steps) {
        bool typable = true;
        // A step is typable only if every keysym has a key; a step with empty text yields no
        // keysyms and counts as typable.
        for (quint32 keysym : keysymsOf(step)) typable = typable && keys.keyFor(keysym).has_value();
        // A new segment starts at the first step and whenever the kind changes. The test works
        // because `paste` is the opposite of `typable`: typed, typed, pasted, typed gives three
        // segments.
        if (segments.isEmpty() || segments.last().paste == typable)
            segments.append(TypingSegment{!typable, {}});
        segments.last().steps.append(step);
    }
    return segments;
}

}  // namespace host::wayland
