/*
 * Shows widgets as overlay layer-shell surfaces anchored to the bottom edge, drawing each one into
 * a fresh shared-memory buffer. `present` creates the surface and commits it empty, and the
 * compositor's configure is acknowledged and triggers the first paint. A timer repaints every
 * configured overlay each `frameIntervalMs`, destroys those whose view has become null, drops
 * destroyed ones and stops once none are left. Buffers stay in `_buffers` until the compositor
 * releases them; the destructor frees any that are left.
 */
#include "host/platform/wayland/layer_overlays.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include "layer_shell-client.h"

namespace host::wayland {

namespace {

constexpr quint32 kOverlayLayer = 3;
constexpr quint32 kAnchorBottom = 2;
constexpr quint32 kNoKeyboard = 0;

void onConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t, uint32_t) {
    static_cast<LayerOverlays*>(data)->configured(layer, serial);
}
void onClosed(void* data, zwlr_layer_surface_v1* layer) {
    static_cast<LayerOverlays*>(data)->closed(layer);
}
const zwlr_layer_surface_v1_listener kLayerListener = {onConfigure, onClosed};

void onBufferRelease(void* data, wl_buffer* buffer) {
    static_cast<LayerOverlays*>(data)->released(buffer);
}
const wl_buffer_listener kBufferListener = {onBufferRelease};

}  // namespace

LayerOverlays::LayerOverlays(Connection* connection, QObject* parent)
    : QObject(parent), _connection(connection) {
    connect(&_frames, &QTimer::timeout, this, &LayerOverlays::paintAll);
}

LayerOverlays::~LayerOverlays() {
    for (Overlay& overlay : _overlays) destroy(overlay);
    for (wl_buffer* buffer : std::as_const(_buffers)) wl_buffer_destroy(buffer);
}

// Each paint makes a new buffer, so the release event is where a buffer is freed during use.
void LayerOverlays::released(wl_buffer* buffer) {
    _buffers.removeOne(buffer);
    wl_buffer_destroy(buffer);
}

bool LayerOverlays::isAvailable() const {
    return _connection && _connection->isConnected() && _connection->layerShell && _connection->compositor &&
           _connection->shm;
}

// Only the size and the bottom of `geometry` are used, and the surface is anchored to the bottom
// edge alone.
void LayerOverlays::present(QWidget* view, QRect geometry) {
    if (!isAvailable() || !view) return;
    Overlay overlay;
    overlay.view = view;
    overlay.size = geometry.size();
    overlay.surface = wl_compositor_create_surface(_connection->compositor);
    overlay.layer = zwlr_layer_shell_v1_get_layer_surface(_connection->layerShell, overlay.surface, nullptr,
                                                          kOverlayLayer, "quillon-overlay");
    zwlr_layer_surface_v1_add_listener(overlay.layer, &kLayerListener, this);
    QScreen* screen = view->screen() ? view->screen() : QGuiApplication::primaryScreen();
    // The bottom margin is the gap between the screen's bottom and the view's. A screen bottom of
    // 1079 and a geometry bottom of 999 give 80. With no screen the margin is 0, and a negative
    // gap is clamped to 0.
    const int bottom = screen ? screen->geometry().bottom() - geometry.bottom() : 0;
    zwlr_layer_surface_v1_set_size(overlay.layer, quint32(geometry.width()), quint32(geometry.height()));
    zwlr_layer_surface_v1_set_anchor(overlay.layer, kAnchorBottom);
    zwlr_layer_surface_v1_set_margin(overlay.layer, 0, 0, std::max(0, bottom), 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(overlay.layer, kNoKeyboard);
    // An exclusive zone of -1 asks the compositor not to move this surface aside for other
    // surfaces' exclusive zones.
    zwlr_layer_surface_v1_set_exclusive_zone(overlay.layer, -1);
    // Clicks pass through: an empty input region.
    wl_region* region = wl_compositor_create_region(_connection->compositor);
    wl_surface_set_input_region(overlay.surface, region);
    wl_region_destroy(region);
    // This first commit carries no buffer; painting waits for the configure it brings.
    wl_surface_commit(overlay.surface);
    _overlays.append(overlay);
    if (!_frames.isActive()) _frames.start(frameIntervalMs);
}

// The configure is acknowledged before any buffer is attached, and each later configure also
// repaints.
void LayerOverlays::configured(zwlr_layer_surface_v1* layer, quint32 serial) {
    for (Overlay& overlay : _overlays) {
        if (overlay.layer != layer) continue;
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        overlay.configured = true;
        paint(overlay);
    }
}

// The entry stays in `_overlays` with a null surface until the next `paintAll` removes it.
void LayerOverlays::closed(zwlr_layer_surface_v1* layer) {
    for (Overlay& overlay : _overlays)
        if (overlay.layer == layer) destroy(overlay);
}

void LayerOverlays::destroy(Overlay& overlay) {
    if (overlay.layer) zwlr_layer_surface_v1_destroy(overlay.layer);
    if (overlay.surface) wl_surface_destroy(overlay.surface);
    // The pointers are nulled, so a second call on the same overlay does nothing.
    overlay.layer = nullptr;
    overlay.surface = nullptr;
}

void LayerOverlays::paintAll() {
    for (Overlay& overlay : _overlays) {
        if (!overlay.view)
            destroy(overlay);
        else if (overlay.configured)
            paint(overlay);
    }
    // Removal happens after the loop, not inside it, and it relies on a destroyed overlay having a
    // null surface.
    _overlays.removeIf([](const Overlay& overlay) { return !overlay.surface; });
    if (_overlays.isEmpty()) _frames.stop();
    // Painting runs from a timer and not from event dispatch, so the requests are flushed here to
    // send them now.
    if (_connection) wl_display_flush(_connection->display());
}

void LayerOverlays::paint(Overlay& overlay) {
    if (!overlay.view || !overlay.surface) return;
    // The buffer follows the widget's current size, and the stored size is used when the widget
    // reports an empty one.
    const QSize size = overlay.view->size().isEmpty() ? overlay.size : overlay.view->size();
    if (size != overlay.size) {
        overlay.size = size;
        zwlr_layer_surface_v1_set_size(overlay.layer, quint32(size.width()), quint32(size.height()));
    }
    // Four bytes per pixel: a view of 300×40 gives a stride of 1200 and 48000 bytes.
    const int stride = size.width() * 4;
    const int bytes = stride * size.height();
    const int fd = memfd_create("quillon-overlay", MFD_CLOEXEC);
    if (fd < 0) return;
    // This closes the descriptor and returns in one statement.
    if (ftruncate(fd, bytes) != 0) return static_cast<void>(close(fd));
    void* data = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return static_cast<void>(close(fd));
    {
        // ARGB32 premultiplied in native order is the buffer's ARGB8888.
        QImage image(static_cast<uchar*>(data), size.width(), size.height(), stride,
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // The image writes straight into the mapping and goes out of scope before the memory is
        // unmapped.
        overlay.view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    wl_shm_pool* pool = wl_shm_create_pool(_connection->shm, fd, bytes);
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, size.width(), size.height(), stride, WL_SHM_FORMAT_ARGB8888);
    wl_buffer_add_listener(buffer, &kBufferListener, this);
    _buffers.append(buffer);
    // The pool, the mapping and the descriptor are released here, while the buffer keeps the
    // memory in use for the compositor.
    wl_shm_pool_destroy(pool);
    munmap(data, size_t(bytes));
    close(fd);
    wl_surface_attach(overlay.surface, buffer, 0, 0);
    wl_surface_damage(overlay.surface, 0, 0, size.width(), size.height());
    wl_surface_commit(overlay.surface);
}

}  // namespace host::wayland
