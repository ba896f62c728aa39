/*
 * Builds the tray icon and its context menu on the first show(), tears both down in hide(), and
 * swaps the painted microphone between idle and recording. Each show() replaces the click handler
 * but creates the icon and menu only when none exists. Menu actions pass their entry to the menu
 * handler, and tray activation reasons are turned into plain or alternate clicks. Icon and menu
 * are held through QPointer, so hide() and the destructor delete whichever still exists, and
 * isShown() reads the icon pointer.
 */
#include "host/platform/x11/tray_status_item.h"

#include <QAction>
#include <QDebug>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace host::x11 {

namespace {
const QColor kRecordingRed(0xFF, 0x3B, 0x30);

// The microphone on a 32-unit grid, scaled to `size`.
QPixmap micPixmap(int size, const QColor& fill) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps the 32-unit grid onto the pixmap: at size 16 the factor is 0.5, so the 10-unit-wide
    // body becomes 5 pixels wide.
    painter.scale(size / 32.0, size / 32.0);

    QPainterPath glyph;
    glyph.addRoundedRect(QRectF(11, 3, 10, 17), 5, 5);
    QPainterPath stand;
    // The lower half of the ellipse, from its left edge through its bottom to its right edge; its
    // lowest point (16, 24) is where the stem starts.
    stand.arcMoveTo(QRectF(7, 8, 18, 16), 180);
    stand.arcTo(QRectF(7, 8, 18, 16), 180, 180);
    stand.moveTo(16, 24);
    stand.lineTo(16, 29);
    stand.moveTo(11, 29);
    stand.lineTo(21, 29);

    // A dark rim first, so the glyph stays visible on a light panel too.
    const QColor rim(0, 0, 0, 150);
    // The rim pen is 4.5 wide against the fill's 2.5, so the dark edge shows one unit on each side
    // of the stand and 2.25 units around the body.
    painter.setPen(QPen(rim, 4.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(rim);
    painter.drawPath(glyph);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(stand);

    painter.setPen(QPen(fill, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(stand);
    // The body is filled without a pen, so the rim stroke drawn earlier stays visible around it.
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(glyph);
    return pixmap;
}
}  // namespace

QIcon TrayStatusItem::image(bool recording) {
    const QColor fill = recording ? kRecordingRed : QColor(Qt::white);
    QIcon icon;
    // Several ready-made sizes let QIcon pick one close to the panel's size instead of scaling a
    // single pixmap.
    for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(micPixmap(size, fill));
    return icon;
}

TrayStatusItem::TrayStatusItem(QObject* parent) : QObject(parent) {}

// The menu has no parent and must be deleted here; a QPointer that is already null makes the
// delete a no-op.
TrayStatusItem::~TrayStatusItem() {
    delete _icon.data();
    delete _menu.data();
}

void TrayStatusItem::setMenuHandler(MenuHandler onEntry) {
    _onEntry = std::move(onEntry);
}

void TrayStatusItem::show(ClickHandler onClick) {
    _onClick = std::move(onClick);
    // Already shown: only the click handler is replaced. The menu handler is read when an entry is
    // triggered, so setMenuHandler may come before or after show().
    if (_icon) return;
    // The warning is given once per object, and the icon is still created.
    if (!QSystemTrayIcon::isSystemTrayAvailable() && !_toldNoTray) {
        _toldNoTray = true;
        qWarning().noquote() << "⚠️ Menu bar: this desktop has no system tray; the icon appears when one "
                                "starts, and the main window stays reachable meanwhile";
    }
    _icon = new QSystemTrayIcon(image(false), this);
    _icon->setToolTip(QStringLiteral("Quillon"));
    // A menu of its own window (no parent widget): the tray shows it under the pointer.
    _menu = new QMenu;
    const QList<QPair<QString, MenuEntry>> entries{
        {QStringLiteral("Open Quillon"), MenuEntry::Open},
        {QStringLiteral("History"), MenuEntry::History},
        {QStringLiteral("Paste Last Dictation"), MenuEntry::PasteLast},
        {QStringLiteral("Quit"), MenuEntry::Quit}};
    for (const auto& [text, entry] : entries) {
        if (entry == MenuEntry::Quit) _menu->addSeparator();
        QAction* action = _menu->addAction(text);
        // A plain copy for the lambda: a structured binding cannot be captured before C++20, and
        // the list is gone once show() returns.
        const MenuEntry chosen = entry;
        connect(action, &QAction::triggered, this, [this, chosen] {
            if (_onEntry) _onEntry(chosen);
        });
    }
    _icon->setContextMenu(_menu);
    connect(_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // After hide() the handler is null, so any activation that still arrives does nothing.
        if (!_onClick) return;
        switch (reason) {
            case QSystemTrayIcon::Trigger:
            case QSystemTrayIcon::DoubleClick:
                _onClick(Click::Plain);
                break;
            case QSystemTrayIcon::Context:
                // The right click opens the menu (which has "Open Quillon"): raising the window
                // now would close the menu at once.
                _onClick(_menu ? Click::Plain : Click::Alternate);
                break;
            case QSystemTrayIcon::MiddleClick:
                _onClick(Click::Alternate);
                break;
            case QSystemTrayIcon::Unknown:
                break;
        }
    });
    _icon->show();
}

void TrayStatusItem::hide() {
    // The QPointers become null, so a later show() builds a new icon and menu; the menu handler is
    // kept.
    delete _icon.data();
    delete _menu.data();
    _onClick = nullptr;
}

bool TrayStatusItem::isShown() const {
    return !_icon.isNull();
}

void TrayStatusItem::setRecording(bool recording) {
    // No-op while hidden, and show() always starts with the idle image, so a recording state set
    // while hidden is not carried over.
    if (!_icon) return;
    _icon->setIcon(image(recording));
    _icon->setToolTip(recording ? QStringLiteral("Recording") : QStringLiteral("Quillon"));
}

}  // namespace host::x11
