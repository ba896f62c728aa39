/*
 * Turns typing jobs, Return presses and paste chords into keysym press and release calls on
 * mutter's remote-desktop session. keysymsOnLayout decides up front whether a whole job can be
 * typed on the current layout, and type() reports failure when it cannot. Every path goes through
 * send(), which waits for the session, presses held modifiers, taps each keysym, releases the
 * modifiers in reverse and reports once mutter has answered the last key call.
 */
#include "host/platform/gnome/remote_desktop_sender.h"

#include <xkbcommon/xkbcommon.h>

#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace host::gnome {

namespace {

constexpr quint32 kReturn = 0xff0d;
constexpr quint32 kControlL = 0xffe3;
constexpr quint32 kV = 0x76;
constexpr quint32 kShiftL = 0xffe1;
constexpr quint32 kInsert = 0xff63;

}  // namespace

// Return steps skip the layout check; every other step must be one code point whose keysym the
// layout has. One failing step, e.g. "é" on a layout without that key, rejects the whole list.
std::optional<QList<quint32>> keysymsOnLayout(const QList<TypingStep>& steps, const LayoutKeymap& layout) {
    QList<quint32> keysyms;
    for (const TypingStep& step : steps) {
        if (step.isReturn) {
            keysyms << kReturn;
            continue;
        }
        // A character made of several code points (an emoji sequence, a letter
        // with a combining mark) has no single key.
        const QList<uint> codePoints = step.text.toUcs4();
        if (codePoints.size() != 1) return std::nullopt;
        // xkb_utf32_to_keysym yields NoSymbol for a code point it cannot map, which also rejects
        // the job.
        const quint32 keysym = xkb_utf32_to_keysym(codePoints.first());
        if (keysym == XKB_KEY_NoSymbol || !layout.canType(keysym)) return std::nullopt;
        keysyms << keysym;
    }
    return keysyms;
}

RemoteDesktopSender::RemoteDesktopSender(RemoteDesktopSession* session, LayoutKeymap* layout,
                                         wayland::Connection* connection, QObject* parent)
    : QObject(parent), _session(session), _layout(layout), _connection(connection) {}

void RemoteDesktopSender::send(QList<quint32> keysyms, QList<quint32> held, std::function<void()> before,
                               std::function<void(bool)> done) {
    QPointer<RemoteDesktopSender> self(this);
    _session->whenReady([self, keysyms, held, before, done](bool ready) {
        // A destroyed sender or a session that failed to start still completes with false.
        if (!self || !ready) return done(false);
        // The before hook runs only once the session is ready and keys are about to go out.
        if (before) before();
        RemoteDesktopSession* session = self->_session;
        for (quint32 keysym : held) session->key(keysym, true);
        for (quint32 keysym : keysyms) {
            session->key(keysym, true);
            session->key(keysym, false);
        }
        // Released in reverse order: for controlShiftV, Shift goes up before Control.
        for (qsizetype i = held.size() - 1; i >= 0; --i) session->key(held[i], false);
        // Completion waits for mutter's reply to the last key call, not merely for the calls to be
        // queued.
        session->afterKeys(done);
    });
}

void RemoteDesktopSender::type(const QList<TypingStep>& steps, Done done) {
    QPointer<RemoteDesktopSender> self(this);
    // The layout is known once the session's keyboard exists (a headless seat has no other).
    _session->whenReady([self, steps, done](bool ready) {
        if (!self || !ready) {
            if (done) done(false);
            return;
        }
        // The roundtrip first lets any pending keymap or group event reach LayoutKeymap, so the
        // check below uses the layout in force now.
        if (self->_connection && self->_connection->isConnected()) self->_connection->roundtrip();
        const std::optional<QList<quint32>> keysyms = keysymsOnLayout(steps, *self->_layout);
        if (!keysyms) {
            qDebug().noquote() << "⌨️ Typing: characters outside the keyboard layout; the text is pasted";
            // When the session is already ready, whenReady runs this synchronously, so deferring
            // keeps done from running inside type() itself.
            if (done) QTimer::singleShot(0, self, [done] { done(false); });
            return;
        }
        self->send(*keysyms, {}, {}, [done](bool typed) {
            if (!typed) qWarning().noquote() << "⚠️ Typing: mutter did not take the keys";
            if (done) done(typed);
        });
    });
}

// The target is ignored: nothing here can tell where the focus is.
void RemoteDesktopSender::pressReturn(const QString&, Sent done) {
    send({kReturn}, {}, {}, [done](bool sent) {
        if (done) done(sent);
    });
}

void RemoteDesktopSender::pressPaste(const QString&, PasteChord chord, std::function<void()> beforeKeystroke,
                                     Sent done) {
    // shiftInsert taps Insert under Shift; controlShiftV and every other chord tap V, held under
    // Control+Shift or Control alone.
    const QList<quint32> keys =
        chord == PasteChord::shiftInsert ? QList<quint32>{kInsert} : QList<quint32>{kV};
    const QList<quint32> held = chord == PasteChord::shiftInsert     ? QList<quint32>{kShiftL}
                                : chord == PasteChord::controlShiftV ? QList<quint32>{kControlL, kShiftL}
                                                                     : QList<quint32>{kControlL};
    send(keys, held, std::move(beforeKeystroke), [done](bool sent) {
        if (done) done(sent);
    });
}

}  // namespace host::gnome
