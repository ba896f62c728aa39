/*
 * Types text through the compositor's fake input protocol, using keys looked up in a layout built
 * from the seat's keymap, or from XKB's default when no keymap arrives during construction. Every
 * request becomes a job in a queue, and only one job runs at a time. A job hands over `finished`,
 * and the next job starts from the event loop after that. Text is split into segments: a segment
 * the layout can type is pressed key by key, and any other segment is set on the
 * DataControlClipboard and pasted with a chord. Typing then goes on only once the clipboard
 * reports the fetch, or `pasteTimeoutMs` has passed.
 */
#include "host/platform/wayland/fake_input_sender.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <QDebug>
#include <cstring>
#include <memory>

#include "fake_input-client.h"

namespace host::wayland {

namespace {

constexpr quint32 kPressed = 1;
constexpr quint32 kReleased = 0;
constexpr quint32 kKeymapFormatXkbV1 = 1;
constexpr quint32 kControlKey = 29;  // KEY_LEFTCTRL
constexpr quint32 kShiftKey = 42;    // KEY_LEFTSHIFT
constexpr quint32 kInsertKeysym = 0xff63;
constexpr quint32 kVKeysym = 0x0076;
constexpr int kKeysPerRoundtrip = 100;

// Only the XKB text format is parsed; the descriptor of any other format is closed here, because
// the client owns it.
void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    if (format == kKeymapFormatXkbV1) {
        static_cast<FakeInputSender*>(data)->keymapReceived(fd, size);
    } else {
        close(fd);
    }
}
// A listener must supply a handler for every event, so the events that are not used get ones that
// do nothing.
void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener kKeyboardListener = {onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo};

}  // namespace

FakeInputSender::FakeInputSender(Connection* connection, DataControlClipboard* clipboard, QObject* parent)
    : QObject(parent), _connection(connection), _clipboard(clipboard) {
    _pasteTimer.setSingleShot(true);
    // Without fake input, `_xkb` and `_layout` stay empty, and every key request fails at
    // `isAvailable()`.
    if (!isAvailable()) return;
    _xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    org_kde_kwin_fake_input_authenticate(connection->fakeInput, "Quillon", "Types dictated text");
    if (connection->seat) {
        _keyboard = wl_seat_get_keyboard(connection->seat);
        wl_keyboard_add_listener(_keyboard, &kKeyboardListener, this);
    }
    // The roundtrip lets the seat's keymap event arrive, so `keymapReceived` can fill `_layout`
    // before the fallback check below.
    connection->roundtrip();
    if (_layout.isEmpty()) {
        // No keymap from the seat: the layout the environment names (or XKB's default).
        xkb_keymap* keymap = xkb_keymap_new_from_names(_xkb, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        _layout = LayoutKeys(keymap);
        xkb_keymap_unref(keymap);
    }
}

FakeInputSender::~FakeInputSender() {
    if (_keyboard) wl_keyboard_destroy(_keyboard);
    if (_xkb) xkb_context_unref(_xkb);
}

// This also runs for each later keymap event, so `_layout` follows layout changes. When mapping or
// compiling fails, the previous layout is kept.
void FakeInputSender::keymapReceived(int fd, quint32 size) {
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) return;
    // `strnlen` bounds the text to `size`, whether or not the keymap ends in a NUL inside the
    // mapping.
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(_xkb, static_cast<const char*>(mapped),
                                                    strnlen(static_cast<const char*>(mapped), size),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(mapped, size);
    if (!keymap) return;
    _layout = LayoutKeys(keymap);
    xkb_keymap_unref(keymap);
}

// When a job is already running, this job waits in `_jobs` until the running job's `finished`
// leads to `runNext`.
void FakeInputSender::enqueue(Job job) {
    _jobs.append(std::move(job));
    if (!_busy) runNext();
}

void FakeInputSender::runNext() {
    if (_jobs.isEmpty()) {
        _busy = false;
        return;
    }
    // `_busy` stays true from one job to the next and only clears once the queue is empty.
    _busy = true;
    const Job job = _jobs.takeFirst();
    // `finished` schedules `runNext` on a zero timer, so the next job starts from the event loop
    // and not from inside the previous job's callback.
    job([this] { QTimer::singleShot(0, this, [this] { runNext(); }); });
}

// For each key, its modifiers are pressed in order, the key is pressed and released, and the
// modifiers are released in reverse order.
bool FakeInputSender::pressKeys(const QList<LayoutKey>& keys) {
    if (!isAvailable()) return false;
    org_kde_kwin_fake_input* input = _connection->fakeInput;
    int sent = 0;
    for (const LayoutKey& key : keys) {
        for (quint32 modifier : key.modifiers)
            org_kde_kwin_fake_input_keyboard_key(input, modifier, kPressed);
        org_kde_kwin_fake_input_keyboard_key(input, key.code, kPressed);
        org_kde_kwin_fake_input_keyboard_key(input, key.code, kReleased);
        for (auto it = key.modifiers.crbegin(); it != key.modifiers.crend(); ++it)
            org_kde_kwin_fake_input_keyboard_key(input, *it, kReleased);
        // The code waits on the compositor every `kKeysPerRoundtrip` keys. For 250 keys it does so
        // after keys 100 and 200, then once more at the end, and it stops at the first failed
        // roundtrip.
        if (++sent % kKeysPerRoundtrip == 0 && !_connection->roundtrip()) return false;
    }
    return _connection->roundtrip();
}

// This is all or nothing: one keysym missing from the layout fails the call before any key is
// sent.
bool FakeInputSender::pressKeysyms(const QList<quint32>& keysyms) {
    QList<LayoutKey> keys;
    for (quint32 keysym : keysyms) {
        const auto key = _layout.keyFor(keysym);
        if (!key) return false;
        keys << *key;
    }
    return pressKeys(keys);
}

// The chord's modifiers are prepended, so they go down before any modifier the layout itself needs
// for the key. For `controlShiftV` this gives Control, then Shift, then V; any other chord except
// `shiftInsert` gives Control plus V.
bool FakeInputSender::pressPasteKeys(PasteChord chord) {
    if (chord == PasteChord::shiftInsert) {
        auto insert = _layout.keyFor(kInsertKeysym);
        if (!insert) return false;
        insert->modifiers.prepend(kShiftKey);
        return pressKeys({*insert});
    }
    auto v = _layout.keyFor(kVKeysym);
    if (!v) return false;
    if (chord == PasteChord::controlShiftV) v->modifiers.prepend(kShiftKey);
    v->modifiers.prepend(kControlKey);
    return pressKeys({*v});
}

// Segments are computed against the layout as it is now, when the request is made, not when the
// job later runs.
void FakeInputSender::type(const QList<TypingStep>& steps, Done done) {
    const QList<TypingSegment> segments = segmentsFor(steps, _layout);
    enqueue([this, segments, done](std::function<void()> finished) {
        typeSegments(segments, [done, finished](bool typed) {
            if (!typed) qWarning().noquote() << "⚠️ Typing: fake input could not type the text";
            if (done) done(typed);
            finished();
        });
    });
}

// Each call types the first segment and passes the rest on to the next call. A typed segment
// continues on a zero timer, while a paste segment continues from the paste's callback.
void FakeInputSender::typeSegments(QList<TypingSegment> segments, Done done) {
    if (segments.isEmpty()) {
        QTimer::singleShot(0, this, [done] { done(true); });
        return;
    }
    const TypingSegment segment = segments.takeFirst();
    if (!segment.paste) {
        QList<quint32> keysyms;
        for (const TypingStep& step : segment.steps) keysyms << keysymsOf(step);
        if (!pressKeysyms(keysyms)) {
            QTimer::singleShot(0, this, [done] { done(false); });
            return;
        }
        QTimer::singleShot(0, this, [this, segments, done] { typeSegments(segments, done); });
        return;
    }
    QString text;
    // Return steps become newlines inside the pasted text.
    for (const TypingStep& step : segment.steps) text += step.isReturn ? QStringLiteral("\n") : step.text;
    pasteText(text, [this, segments, done](bool pasted) {
        // A failed paste ends the request, and the remaining segments are dropped.
        if (!pasted) return done(false);
        typeSegments(segments, done);
    });
}

void FakeInputSender::pasteText(const QString& text, std::function<void(bool)> done) {
    if (!_clipboard || !_clipboard->isAvailable()) {
        QTimer::singleShot(0, this, [done] { done(false); });
        return;
    }
    // `restorePrevious` is false, so the clipboard keeps the pasted text afterwards.
    _clipboard->setText(text, false, [this, done](bool owned) {
        if (!owned) return done(false);
        // The next keys wait for the fetch: the window reads the clipboard only
        // when it handles the paste, and a later paste would replace it first.
        auto finish = std::make_shared<std::function<void(bool)>>(done);
        auto settle = [this, finish](bool fetched) {
            disconnect(_fetchWatch);
            // This removes every connection from the timer to this object, including the timeout
            // lambda made below.
            _pasteTimer.disconnect(this);
            _pasteTimer.stop();
            if (!fetched) qWarning().noquote() << "⚠️ Typing: the pasted characters were not fetched";
            if (*finish) std::exchange(*finish, nullptr)(fetched);
        };
        _fetchWatch = connect(_clipboard, &DataControlClipboard::fetched, this, [settle] { settle(true); });
        connect(&_pasteTimer, &QTimer::timeout, this, [settle] { settle(false); });
        // `expectPaste()` must come before the keys, so the clipboard counts the next fetch as
        // this paste's.
        _clipboard->expectPaste();
        // When the chord cannot be pressed, the paste settles as unfetched at once, and the timer
        // never starts.
        if (!pressPasteKeys(PasteChord::automatic)) return settle(false);
        _pasteTimer.start(pasteTimeoutMs);
    });
}

// The job finishes as soon as the key is sent; nothing waits for the window to handle it.
void FakeInputSender::pressReturn(const QString&, Sent done) {
    enqueue([this, done](std::function<void()> finished) {
        const bool sent = pressKeysyms({0xff0d});
        if (done) QTimer::singleShot(0, this, [done, sent] { done(sent); });
        finished();
    });
}

void FakeInputSender::pressPaste(const QString&, PasteChord chord, std::function<void()> beforeKeystroke,
                                 Sent done) {
    enqueue([this, chord, beforeKeystroke, done](std::function<void()> finished) {
        // `beforeKeystroke` runs inside the job, so it keeps queue order with earlier typing.
        if (beforeKeystroke && isAvailable()) beforeKeystroke();
        const bool sent = pressPasteKeys(chord);
        if (done) QTimer::singleShot(0, this, [done, sent] { done(sent); });
        finished();
    });
}

}  // namespace host::wayland
