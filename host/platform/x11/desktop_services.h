#pragma once

#include <QObject>
#include <QString>

#include "host/platform/host_platform.h"

namespace host::x11 {

// X11 has no accessibility gate for synthetic input.
class AlwaysTrusted : public host::AccessibilityTrust {
public:
    bool isTrusted(bool) override { return true; }
    void openSettings() override;
};

// Start at login through an XDG autostart entry (~/.config/autostart/quillon.desktop).
class XdgAutostartLoginItem : public host::LoginItem {
public:
    // The program the entry starts; by default $QUILLON_LAUNCHER (the installed
    // launcher sets it) or else the running executable.
    explicit XdgAutostartLoginItem(QString program = {});
    QString entryPath() const;
    bool isEnabled() override;
    std::optional<QString> enable() override;
    std::optional<QString> disable() override;

private:
    QString _program;
};

// Wake from sleep: logind's PrepareForSleep(false) on the system bus.
class LogindSystemEvents : public QObject, public host::SystemEvents {
    Q_OBJECT
public:
    explicit LogindSystemEvents(QObject* parent = nullptr);
    void observeWake(std::function<void()> onWake) override;

private slots:
    void prepareForSleep(bool starting);

private:
    std::function<void()> _onWake;
};

}  // namespace host::x11
