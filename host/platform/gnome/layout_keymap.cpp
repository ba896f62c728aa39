/*
 * Follows the compositor's keyboard for the seat and keeps the set of keysyms the active layout
 * can produce. The constructor listens on the seat; a keyboard capability creates a wl_keyboard,
 * whose keymap event supplies an XKB keymap file descriptor and whose modifiers event supplies the
 * active group. Each new keymap or group change rebuilds the keysym set in collect(), after which
 * canType answers from that set instead of the fallback.
 */
#include "host/platform/gnome/layout_keymap.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace host::gnome {

namespace {

// mutter reaches the first four levels (Shift, AltGr, both).
constexpr xkb_level_index_t kLevels = 4;
constexpr quint32 kReturn = 0xff0d;

// Only the XKB text format is parsed; the descriptor is closed here in every case, since the
// keymap event hands it to this callback.
void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) static_cast<LayoutKeymap*>(data)->keymap(fd, size);
    close(fd);
}
void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
// Only the layout group is used; the depressed, latched and locked modifier masks are ignored.
void onModifiers(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t group) {
    static_cast<LayoutKeymap*>(data)->group(group);
}
void onRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo};

void onCapabilities(void* data, wl_seat*, uint32_t capabilities) {
    static_cast<LayoutKeymap*>(data)->capabilities(capabilities);
}
void onName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {onCapabilities, onName};

}  // namespace

LayoutKeymap::LayoutKeymap(wayland::Connection* connection, QObject* parent)
    : QObject(parent), _connection(connection) {
    // Without a connection or seat no listener is added and no context is made, so no keymap ever
    // arrives and canType keeps its fallback.
    if (!connection || !connection->isConnected() || !connection->seat) return;
    _context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    wl_seat_add_listener(connection->seat, &kSeatListener, this);
    // The roundtrip delivers the seat's capabilities now, so a keyboard, if the seat already has
    // one, exists before the constructor returns.
    connection->roundtrip();
}

LayoutKeymap::~LayoutKeymap() {
    if (_keyboard) wl_keyboard_destroy(_keyboard);
    if (_keymap) xkb_keymap_unref(_keymap);
    if (_context) xkb_context_unref(_context);
}

void LayoutKeymap::capabilities(quint32 capabilities) {
    // A headless seat gets its keyboard only with the first virtual one.
    if (!_keyboard && (capabilities & WL_SEAT_CAPABILITY_KEYBOARD)) {
        _keyboard = wl_seat_get_keyboard(_connection->seat);
        wl_keyboard_add_listener(_keyboard, &kKeyboardListener, this);
    }
}

void LayoutKeymap::keymap(int fd, quint32 size) {
    // Mapped read-only and unmapped right after parsing, since the text is needed only while the
    // keymap is compiled.
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return;
    xkb_keymap* keymap = xkb_keymap_new_from_string(_context, static_cast<const char*>(mapped),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(mapped, size);
    // A failed parse leaves the previous keymap and keysym set in place.
    if (!keymap) return;
    if (_keymap) xkb_keymap_unref(_keymap);
    _keymap = keymap;
    collect();
}

void LayoutKeymap::group(quint32 group) {
    if (group == _group) return;
    _group = group;
    collect();
}

void LayoutKeymap::collect() {
    if (!_keymap) return;
    _keysyms.clear();
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(_keymap);
    // The group can exceed the layout count, so it wraps: group 3 with 2 layouts selects layout 1.
    const xkb_layout_index_t layout = layouts ? _group % layouts : 0;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(_keymap); key <= xkb_keymap_max_keycode(_keymap); ++key) {
        // Levels beyond the fourth are skipped because mutter cannot reach them; a key with only 2
        // levels contributes levels 0 and 1.
        const xkb_level_index_t levels =
            std::min(kLevels, xkb_keymap_num_levels_for_key(_keymap, key, layout));
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(_keymap, key, layout, level, &syms);
            for (int i = 0; i < count; ++i) _keysyms.insert(syms[i]);
        }
    }
    _known = true;
}

bool LayoutKeymap::canType(quint32 keysym) const {
    if (_known) return _keysyms.contains(keysym);
    // Keysyms in this range equal the code points of the printable ASCII characters, space through
    // tilde.
    return keysym == kReturn || (keysym >= 0x20 && keysym <= 0x7e);
}

}  // namespace host::gnome
