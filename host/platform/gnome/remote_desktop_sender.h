#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "host/platform/gnome/layout_keymap.h"
#include "host/platform/gnome/remote_desktop_session.h"
#include "host/platform/host_platform.h"

namespace host::gnome {

// The keysyms that type `steps` on the current layout; none when any character
// is not on it (mutter would drop it: the whole job is pasted instead, so the
// text never arrives with holes).
std::optional<QList<quint32>> keysymsOnLayout(const QList<TypingStep>& steps, const LayoutKeymap& layout);

// Typing through mutter's remote-desktop session, keysym by keysym on the user's
// layout. mutter does not say where the focus is nor which keys the user holds:
// targets are not checked and held modifiers read as none.
class RemoteDesktopSender : public QObject, public KeySender {
    Q_OBJECT
public:
    RemoteDesktopSender(RemoteDesktopSession* session, LayoutKeymap* layout, wayland::Connection* connection,
                        QObject* parent = nullptr);

    void type(const QList<TypingStep>& steps, Done done) override;
    void pressReturn(const QString& target, Sent done) override;
    void pressPaste(const QString& target, PasteChord chord, std::function<void()> beforeKeystroke,
                    Sent done) override;
    ModifierSet heldModifiers() override { return 0; }

private:
    // Taps each keysym in turn with `held` pressed around them all.
    void send(QList<quint32> keysyms, QList<quint32> held, std::function<void()> before,
              std::function<void(bool)> done);

    RemoteDesktopSession* _session;
    LayoutKeymap* _layout;
    wayland::Connection* _connection;
};

}  // namespace host::gnome
