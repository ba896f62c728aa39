#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>

#include "host/platform/host_platform.h"
#include "host/platform/wayland/wayland_connection.h"

struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

namespace host::wayland {

// The clipboard through the compositor's data-control protocol, which needs no
// focus. The dictated text is offered with the password-manager hint, and we stay
// its owner until someone else copies: a paste that arrives after the owner went
// away crashes some clients. Each fetch of the text is seen (the source's `send`),
// so with restorePrevious the previous contents come back once the paste has
// been served.
class DataControlClipboard : public QObject, public Clipboard {
    Q_OBJECT
public:
    explicit DataControlClipboard(Connection* connection, QObject* parent = nullptr);
    ~DataControlClipboard() override;

    bool isAvailable() const { return _device != nullptr; }
    void setText(const QString& text, bool restorePrevious, Ready ready) override;
    void expectPaste() override;
    QString text() const override;

    // How long a restore waits for a paste that never fetches the text.
    int restoreTimeoutMs = 5000;
    int restoreAfterFetchMs = 150;

    // ---- protocol callbacks ----
    void offerAppeared(zwlr_data_control_offer_v1* offer);
    void offerType(zwlr_data_control_offer_v1* offer, const QString& mimeType);
    void selectionChanged(zwlr_data_control_offer_v1* offer);
    void sendRequested(zwlr_data_control_source_v1* source, const QString& mimeType, int fd);
    void sourceCancelled(zwlr_data_control_source_v1* source);

signals:
    // The text was fetched after expectPaste(): the paste has been served.
    void fetched();

private:
    using Contents = QList<QPair<QString, QByteArray>>;
    // Every format of the current selection, read now.
    Contents readSelection();
    void own(Contents contents);
    void restore();

    Connection* _connection;
    zwlr_data_control_device_v1* _device = nullptr;
    zwlr_data_control_source_v1* _source = nullptr;
    Contents _served;
    zwlr_data_control_offer_v1* _selection = nullptr;
    QList<QPair<zwlr_data_control_offer_v1*, QStringList>> _offers;
    std::optional<Contents> _previous;
    std::atomic<bool> _pasteExpected{false};
    QTimer _restoreTimer;
};

}  // namespace host::wayland
