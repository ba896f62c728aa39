#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "host/platform/host_platform.h"
#include "host/platform/wayland/wayland_connection.h"

struct zwp_virtual_keyboard_v1;

namespace host::wayland {

// The XKB keymap that gives each of `keysyms` a key of its own, in order, from
// keycode 9 up (the first key is evdev code 1).
QByteArray keymapFor(const QList<quint32>& keysyms);

// Typing through the compositor's virtual keyboard: each job gives it a keymap of
// just the characters it types, so any text arrives exactly, whatever the user's
// layout. The keyboard lives as long as this object: the seat may have no other,
// and a client binds its keyboard only once the seat has one, so the first keys
// of a keyboard made for a job would be lost.
//
// The compositor does not tell which window has the focus nor which keys the
// user holds: targets are not checked and held modifiers read as none.
class VirtualKeyboardSender : public QObject, public KeySender {
    Q_OBJECT
public:
    explicit VirtualKeyboardSender(Connection* connection, QObject* parent = nullptr);
    ~VirtualKeyboardSender() override;

    bool isAvailable() const;
    void type(const QList<TypingStep>& steps, Done done) override;
    void pressReturn(const QString& target, Sent done) override;
    void pressPaste(const QString& target, PasteChord chord, std::function<void()> beforeKeystroke,
                    Sent done) override;
    ModifierSet heldModifiers() override { return 0; }

private:
    // Presses and lets go of each keysym in turn, `modifiers` (an XKB real
    // modifier mask) held throughout.
    bool send(const QList<quint32>& keysyms, quint32 modifiers = 0);
    bool sendKeymap(zwp_virtual_keyboard_v1* keyboard, const QList<quint32>& keysyms);

    Connection* _connection;
    zwp_virtual_keyboard_v1* _keyboard = nullptr;
    quint32 _time = 0;
};

}  // namespace host::wayland
