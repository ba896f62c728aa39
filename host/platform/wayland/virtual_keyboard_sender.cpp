/*
 * Turns text and key chords into presses on a Wayland virtual keyboard. Steps become keysyms, and
 * each run of at most 240 keysyms gets a keymap from keymapFor that gives every distinct keysym
 * its own keycode; send then presses and releases them against that keymap. The constructor
 * creates the keyboard once, and type, pressReturn and pressPaste all reuse it through send,
 * answering on the event loop rather than inside the call.
 */
#include "host/platform/wayland/virtual_keyboard_sender.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <QDebug>
#include <QTimer>

#include "virtual_keyboard-client.h"

namespace host::wayland {

namespace {

constexpr quint32 kKeymapFormatXkbV1 = 1;
constexpr quint32 kPressed = 1;
constexpr quint32 kReleased = 0;
constexpr quint32 kShiftMask = 1u << 0;
constexpr quint32 kControlMask = 1u << 2;
constexpr quint32 kInsertKeysym = 0xff63;
constexpr quint32 kReturnKeysym = 0xff0d;
constexpr quint32 kVKeysym = 0x0076;
// Keycodes 9..255 are free in our keymap; a text with more different characters
// gets a new keymap along the way.
constexpr int kKeysPerKeymap = 240;
// Requests waiting in the socket buffer are bounded: a long text waits for the
// compositor now and then.
constexpr int kKeysPerRoundtrip = 200;

// A Return step becomes the Return keysym; any other step gives one keysym per code point, so a
// character outside the BMP counts once.
QList<quint32> keysymsOf(const QList<TypingStep>& steps) {
    QList<quint32> keysyms;
    for (const TypingStep& step : steps) {
        if (step.isReturn) {
            keysyms << kReturnKeysym;
            continue;
        }
        for (char32_t codePoint : step.text.toUcs4()) keysyms << xkb_utf32_to_keysym(codePoint);
    }
    return keysyms;
}

// Queues the callback on the event loop, so callers are answered after the public method returns;
// Qt drops the call if `context` is destroyed first.
void later(QObject* context, std::function<void()> call) {
    QTimer::singleShot(0, context, std::move(call));
}

}  // namespace

QByteArray keymapFor(const QList<quint32>& keysyms) {
    QByteArray codes = "xkb_keycodes \"quillon\" {\n  minimum = 8;\n  maximum = 255;\n";
    QByteArray symbols = "xkb_symbols \"quillon\" {\n";
    for (qsizetype i = 0; i < keysyms.size(); ++i) {
        char name[64] = {};
        // A keysym with no XKB name is written as NoSymbol, so its key exists but types nothing.
        if (xkb_keysym_get_name(keysyms[i], name, sizeof(name)) <= 0)
            std::snprintf(name, sizeof(name), "NoSymbol");
        // Key i is named K<i> and gets keycode i + 9: for {a, b}, <K0> = 9 and <K1> = 10.
        codes += QByteArray("  <K") + QByteArray::number(i) + "> = " + QByteArray::number(i + 9) + ";\n";
        symbols += QByteArray("  key <K") + QByteArray::number(i) + "> { [ " + name + " ] };\n";
    }
    codes += "};\n";
    symbols += "};\n";
    return "xkb_keymap {\n" + codes + "xkb_types \"quillon\" { include \"complete\" };\n" +
           "xkb_compatibility \"quillon\" { include \"complete\" };\n" + symbols + "};\n";
}

VirtualKeyboardSender::VirtualKeyboardSender(Connection* connection, QObject* parent)
    : QObject(parent), _connection(connection) {
    // Without a connection, manager or seat, _keyboard stays null and isAvailable() reports false
    // for the object's whole life.
    if (!connection || !connection->isConnected() || !connection->virtualKeyboards || !connection->seat)
        return;
    _keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(connection->virtualKeyboards,
                                                                        connection->seat);
    // A keyboard without a keymap is not one yet: the seat gets it with this.
    sendKeymap(_keyboard, {kReturnKeysym});
    // The round trip makes the compositor handle the new keyboard and its keymap before any job is
    // sent.
    connection->roundtrip();
}

VirtualKeyboardSender::~VirtualKeyboardSender() {
    if (_keyboard) zwp_virtual_keyboard_v1_destroy(_keyboard);
    if (_connection && _connection->isConnected()) _connection->roundtrip();
}

bool VirtualKeyboardSender::isAvailable() const {
    return _keyboard != nullptr;
}

bool VirtualKeyboardSender::sendKeymap(zwp_virtual_keyboard_v1* keyboard, const QList<quint32>& keysyms) {
    const QByteArray keymap = keymapFor(keysyms);
    const int fd = memfd_create("quillon-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    // The size handed over includes the NUL that follows QByteArray's data. A short write sends no
    // keymap and reports failure.
    const qsizetype size = keymap.size() + 1;
    const bool written = write(fd, keymap.constData(), size) == size;
    if (written) zwp_virtual_keyboard_v1_keymap(keyboard, kKeymapFormatXkbV1, fd, quint32(size));
    close(fd);
    return written;
}

bool VirtualKeyboardSender::send(const QList<quint32>& keysyms, quint32 modifiers) {
    if (!isAvailable()) return false;
    zwp_virtual_keyboard_v1* keyboard = _keyboard;
    bool ok = true;
    // 500 keysyms go out as chunks of 240, 240 and 20, each with its own keymap; a keymap that
    // cannot be sent ends the loop.
    for (qsizetype start = 0; ok && start < keysyms.size(); start += kKeysPerKeymap) {
        const QList<quint32> chunk = keysyms.mid(start, kKeysPerKeymap);
        // Each distinct keysym once; repeated characters press the same key.
        QList<quint32> distinct;
        for (quint32 keysym : chunk)
            if (!distinct.contains(keysym)) distinct << keysym;
        ok = sendKeymap(keyboard, distinct);
        if (!ok) break;
        if (modifiers) zwp_virtual_keyboard_v1_modifiers(keyboard, modifiers, 0, 0, 0);
        int sent = 0;
        for (quint32 keysym : chunk) {
            // Evdev codes are XKB keycodes minus 8, so the third distinct keysym (index 2) is sent
            // as 3, which the keymap lists as keycode 11.
            const quint32 key = quint32(distinct.indexOf(keysym)) + 1;
            zwp_virtual_keyboard_v1_key(keyboard, ++_time, key, kPressed);
            zwp_virtual_keyboard_v1_key(keyboard, ++_time, key, kReleased);
            // The counter restarts with each chunk: within a chunk, every 200th key waits for a
            // round trip before more are queued.
            if (++sent % kKeysPerRoundtrip == 0 && !_connection->roundtrip()) ok = false;
        }
        // Modifiers are cleared after each chunk, so the next keymap starts with none held.
        if (modifiers) zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
    }
    // The keys are with the compositor (and on their way to the client) once this returns.
    return _connection->roundtrip() && ok;
}

void VirtualKeyboardSender::type(const QList<TypingStep>& steps, Done done) {
    const bool typed = send(keysymsOf(steps));
    if (!typed) qWarning().noquote() << "⚠️ Typing: the compositor offers no virtual keyboard";
    if (done) later(this, [done, typed] { done(typed); });
}

void VirtualKeyboardSender::pressReturn(const QString&, Sent done) {
    const bool sent = send({kReturnKeysym});
    if (done) later(this, [done, sent] { done(sent); });
}

void VirtualKeyboardSender::pressPaste(const QString&, PasteChord chord,
                                       std::function<void()> beforeKeystroke, Sent done) {
    if (beforeKeystroke && isAvailable()) beforeKeystroke();
    bool sent = false;
    if (isAvailable()) {
        if (chord == PasteChord::shiftInsert) {
            sent = send({kInsertKeysym}, kShiftMask);
        } else if (chord == PasteChord::controlShiftV) {
            sent = send({kVKeysym}, kControlMask | kShiftMask);
        } else {
            sent = send({kVKeysym}, kControlMask);
        }
    }
    if (done) later(this, [done, sent] { done(sent); });
}

}  // namespace host::wayland
