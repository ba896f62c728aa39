#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include "host/platform/wayland/wayland_connection.h"

struct wl_buffer;
struct wl_surface;
struct zwlr_layer_surface_v1;

namespace host::wayland {

// Overlays on layer-shell surfaces that never take the keyboard: an ordinary
// window would get the focus on these compositors, and the dictated text would
// go into it. The widget itself stays hidden; it is painted into a shared-memory
// buffer as long as it lives, so its animations and text changes show.
class LayerOverlays : public QObject {
    Q_OBJECT
public:
    explicit LayerOverlays(Connection* connection, QObject* parent = nullptr);
    ~LayerOverlays() override;

    bool isAvailable() const;
    // Shows `view` at `geometry` (desktop coordinates), bottom-centred as it is.
    void present(QWidget* view, QRect geometry);

    // ---- protocol callbacks ----
    void configured(zwlr_layer_surface_v1* layer, quint32 serial);
    void closed(zwlr_layer_surface_v1* layer);
    void released(wl_buffer* buffer);

    int frameIntervalMs = 33;

private:
    struct Overlay {
        QPointer<QWidget> view;
        wl_surface* surface = nullptr;
        zwlr_layer_surface_v1* layer = nullptr;
        QSize size;
        bool configured = false;
    };
    void paintAll();
    void paint(Overlay& overlay);
    static void destroy(Overlay& overlay);

    Connection* _connection;
    QList<Overlay> _overlays;
    // Buffers the compositor still reads from.
    QList<wl_buffer*> _buffers;
    QTimer _frames;
};

}  // namespace host::wayland
