/*
 * Connects to the compositor and collects the globals the backends need into Connection's public
 * fields during one initial round trip. Once an application exists, a socket notifier reads and
 * dispatches the display's events. Requests queued by any backend are flushed whenever the event
 * dispatcher is about to block, and roundtrip lets a caller wait until the compositor has
 * answered.
 */
#include "host/platform/wayland/wayland_connection.h"

#include <poll.h>
#include <wayland-client.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDebug>
#include <cstring>

#include "data_control-client.h"
#include "fake_input-client.h"
#include "layer_shell-client.h"
#include "virtual_keyboard-client.h"

namespace host::wayland {

namespace {

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* connection = static_cast<Connection*>(data);
    // Binds at the lower of the advertised version and the highest this code handles: a
    // wl_compositor advertised at version 6 is bound at 4.
    auto bind = [&](const wl_interface* wanted, uint32_t upTo) {
        return wl_registry_bind(registry, name, wanted, std::min(version, upTo));
    };
    // Only the first seat is kept; for the other globals a later announcement replaces the earlier
    // proxy.
    if (!std::strcmp(interface, wl_seat_interface.name) && !connection->seat) {
        connection->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    } else if (!std::strcmp(interface, wl_compositor_interface.name)) {
        connection->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (!std::strcmp(interface, wl_shm_interface.name)) {
        connection->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name)) {
        connection->virtualKeyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (!std::strcmp(interface, zwlr_data_control_manager_v1_interface.name)) {
        connection->dataControl =
            static_cast<zwlr_data_control_manager_v1*>(bind(&zwlr_data_control_manager_v1_interface, 1));
    } else if (!std::strcmp(interface, zwlr_layer_shell_v1_interface.name)) {
        connection->layerShell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 1));
    } else if (!std::strcmp(interface, org_kde_kwin_fake_input_interface.name) && version >= 4) {
        connection->fakeInput =
            static_cast<org_kde_kwin_fake_input*>(bind(&org_kde_kwin_fake_input_interface, 4));
    }
}

// Removed globals are ignored: proxies already bound stay in their fields.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

}  // namespace

Connection::Connection(const char* name, QObject* parent) : QObject(parent) {
    _display = wl_display_connect(name);
    if (!_display) return;
    _registry = wl_display_get_registry(_display);
    wl_registry_add_listener(_registry, &kRegistryListener, this);
    // The registry's globals arrive during this round trip, so the fields are filled by the time
    // the constructor returns.
    wl_display_roundtrip(_display);
    // A look before the application exists needs no event handling.
    if (!QCoreApplication::instance()) return;
    _notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(_display), QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &Connection::dispatch);
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (_display) wl_display_flush(_display);
        });
    }
}

Connection::~Connection() {
    // The notifier goes first so it cannot fire on the display's descriptor once that is closed.
    _notifier.reset();
    if (!_display) return;
    // The proxies are ours to free: disconnecting leaves them behind.
    if (layerShell) zwlr_layer_shell_v1_destroy(layerShell);
    if (fakeInput) org_kde_kwin_fake_input_destroy(fakeInput);
    if (dataControl) zwlr_data_control_manager_v1_destroy(dataControl);
    if (virtualKeyboards) zwp_virtual_keyboard_manager_v1_destroy(virtualKeyboards);
    if (shm) wl_shm_destroy(shm);
    if (compositor) wl_compositor_destroy(compositor);
    if (seat) wl_seat_destroy(seat);
    wl_registry_destroy(_registry);
    wl_display_flush(_display);
    wl_display_disconnect(_display);
}

bool Connection::roundtrip() {
    // False when never connected or when the connection has failed.
    return _display && wl_display_roundtrip(_display) >= 0;
}

void Connection::dispatch() {
    if (!_display) return;
    // Never blocks: a round trip may have read the events the notifier saw.
    while (wl_display_prepare_read(_display) != 0) wl_display_dispatch_pending(_display);
    pollfd readable{wl_display_get_fd(_display), POLLIN, 0};
    // Zero timeout: with nothing to read, the prepared read is cancelled, since libwayland needs
    // either a read or a cancel after a successful prepare.
    if (poll(&readable, 1, 0) > 0) {
        wl_display_read_events(_display);
    } else {
        wl_display_cancel_read(_display);
    }
    if (wl_display_dispatch_pending(_display) < 0 || wl_display_get_error(_display) != 0) {
        qWarning().noquote() << "⚠️ Lost the connection to the Wayland compositor";
        // Disabled so a broken descriptor does not keep waking the loop.
        _notifier->setEnabled(false);
    }
}

}  // namespace host::wayland
