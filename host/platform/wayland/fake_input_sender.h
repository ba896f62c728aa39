#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "host/platform/host_platform.h"
#include "host/platform/wayland/data_control_clipboard.h"
#include "host/platform/wayland/layout_keys.h"
#include "host/platform/wayland/wayland_connection.h"

struct wl_keyboard;
struct xkb_context;

namespace host::wayland {

// Typing on KWin through its fake input protocol, which presses keys of the
// user's current layout (it has no keymap of its own): what the layout cannot
// type goes by paste through the clipboard, each paste waiting until the
// focused window has fetched it before the next keys go out. The layout comes
// from the seat's keyboard and follows its changes.
//
// Like the virtual keyboard, the compositor tells neither the focused window
// nor the held keys: targets are not checked and held modifiers read as none.
class FakeInputSender : public QObject, public KeySender {
    Q_OBJECT
public:
    FakeInputSender(Connection* connection, DataControlClipboard* clipboard, QObject* parent = nullptr);
    ~FakeInputSender() override;

    bool isAvailable() const { return _connection && _connection->fakeInput; }
    void type(const QList<TypingStep>& steps, Done done) override;
    void pressReturn(const QString& target, Sent done) override;
    void pressPaste(const QString& target, PasteChord chord, std::function<void()> beforeKeystroke,
                    Sent done) override;
    ModifierSet heldModifiers() override { return 0; }

    // How long a paste of untypable characters waits for the window to fetch them.
    int pasteTimeoutMs = 3000;

    // ---- protocol callback ----
    void keymapReceived(int fd, quint32 size);

private:
    // Jobs run one after the other; each calls `finished` once its keys are out.
    using Job = std::function<void(std::function<void()> finished)>;
    void enqueue(Job job);
    void runNext();
    void typeSegments(QList<TypingSegment> segments, Done done);
    void pasteText(const QString& text, std::function<void(bool)> done);
    bool pressKeysyms(const QList<quint32>& keysyms);
    bool pressKeys(const QList<LayoutKey>& keys);
    // Ctrl+V unless the chord says otherwise.
    bool pressPasteKeys(PasteChord chord);

    Connection* _connection;
    DataControlClipboard* _clipboard;
    wl_keyboard* _keyboard = nullptr;
    xkb_context* _xkb = nullptr;
    LayoutKeys _layout;
    QList<Job> _jobs;
    bool _busy = false;
    QTimer _pasteTimer;
    QMetaObject::Connection _fetchWatch;
};

}  // namespace host::wayland
