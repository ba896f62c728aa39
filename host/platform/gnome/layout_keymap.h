#pragma once

#include <QObject>
#include <QSet>

#include "host/platform/wayland/wayland_connection.h"

struct wl_keyboard;
struct xkb_context;
struct xkb_keymap;

namespace host::gnome {

// The user's current keyboard layout, as the compositor hands it to every
// client's keyboard: mutter types a keysym only if some key of that layout makes
// it, and silently drops the others.
class LayoutKeymap : public QObject {
    Q_OBJECT
public:
    explicit LayoutKeymap(wayland::Connection* connection, QObject* parent = nullptr);
    ~LayoutKeymap() override;

    // Whether the current layout has a key (at a level mutter can reach) for it.
    // Before the compositor has sent a layout: printable ASCII and Return only.
    bool canType(quint32 keysym) const;
    bool known() const { return _known; }

    // ---- protocol callbacks ----
    void capabilities(quint32 capabilities);
    void keymap(int fd, quint32 size);
    void group(quint32 group);

private:
    void collect();

    wayland::Connection* _connection;
    wl_keyboard* _keyboard = nullptr;
    xkb_context* _context = nullptr;
    xkb_keymap* _keymap = nullptr;
    quint32 _group = 0;
    bool _known = false;
    QSet<quint32> _keysyms;
};

}  // namespace host::gnome
