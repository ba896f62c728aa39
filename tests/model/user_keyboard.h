#pragma once

// The user's hands: key presses through XTest on a connection of the test's
// own, so the host sees them exactly as it sees a physical keyboard's.

#include <QList>

struct _XDisplay;

namespace model {

class UserKeyboard {
public:
    enum class Chord { main, mode };  // Ctrl+Alt, Ctrl+Shift+G

    UserKeyboard();
    ~UserKeyboard();
    UserKeyboard(const UserKeyboard&) = delete;
    UserKeyboard& operator=(const UserKeyboard&) = delete;

    bool isOpen() const { return _display != nullptr; }
    void press(Chord chord);
    void release(Chord chord);
    // Lets go of every key this keyboard still holds.
    void releaseAll();

private:
    QList<unsigned> keys(Chord chord) const;
    void send(unsigned keycode, bool down);

    _XDisplay* _display = nullptr;
    QList<unsigned> _held;
};

}  // namespace model
