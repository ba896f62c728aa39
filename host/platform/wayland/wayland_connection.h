#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_compositor;
struct wl_shm;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_layer_shell_v1;
struct org_kde_kwin_fake_input;

namespace host::wayland {

// The host's own connection to the compositor (next to Qt's), with the globals
// the backends use; events are dispatched on the thread that made it, requests
// flushed before the event loop sleeps.
class Connection : public QObject {
    Q_OBJECT
public:
    // Connects to $WAYLAND_DISPLAY (or the name given); isConnected() says whether it worked.
    explicit Connection(const char* name = nullptr, QObject* parent = nullptr);
    ~Connection() override;

    bool isConnected() const { return _display != nullptr; }
    wl_display* display() const { return _display; }
    // A round trip: every request sent so far has been handled and its events dispatched.
    bool roundtrip();

    wl_seat* seat = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    zwp_virtual_keyboard_manager_v1* virtualKeyboards = nullptr;
    zwlr_data_control_manager_v1* dataControl = nullptr;
    zwlr_layer_shell_v1* layerShell = nullptr;
    // KWin's, offered only to clients its desktop entry lets in.
    org_kde_kwin_fake_input* fakeInput = nullptr;

private:
    void dispatch();

    wl_display* _display = nullptr;
    wl_registry* _registry = nullptr;
    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace host::wayland
