#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include "host/platform/host_platform.h"

class QSystemTrayIcon;

namespace host::x11 {

// The menu-bar item as a system tray icon: StatusNotifierItem hosts (KDE, GNOME
// with the AppIndicator extension) and XEmbed trays alike, through Qt.
// Left click: plain click. Right click: the menu (a plain click for the module).
// Middle click: the alternate click, which also brings the main window forward.
class TrayStatusItem : public QObject, public host::StatusItem {
    Q_OBJECT
public:
    explicit TrayStatusItem(QObject* parent = nullptr);
    ~TrayStatusItem() override;
    void show(ClickHandler onClick) override;
    void hide() override;
    bool isShown() const override;
    void setRecording(bool recording) override;
    void setMenuHandler(MenuHandler onEntry) override;
    // The icon's context menu: Open, History, Paste Last Dictation, Quit (none while hidden).
    QMenu* menu() const { return _menu; }

    // Idle: a white microphone with a dark rim, readable on light and dark
    // panels. Recording: the same glyph in red.
    static QIcon image(bool recording);

private:
    QPointer<QSystemTrayIcon> _icon;
    QPointer<QMenu> _menu;
    ClickHandler _onClick;
    MenuHandler _onEntry;
    bool _toldNoTray = false;
};

}  // namespace host::x11
