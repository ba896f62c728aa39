/*
 * Runs an XTestTyper on its own thread and queues every typing job to it, where the jobs run in
 * the order they were posted. post() and postSent() run a job there and, if the KeySender still
 * exists, deliver the completion back on the sender's thread through a queued call.
 * takeTypingPhases blocks until the typer thread hands over its phases. heldModifiers instead
 * reads the keyboard on the calling thread through a separate connection opened on demand.
 */
#include "host/platform/x11/x11_key_sender.h"

#include <QPointer>

#include "host/platform/x11/x11_keymap.h"
#include "host/platform/x11/xtest_typer.h"

// Xlib defines Bool, Status and None: it comes after every Qt header.
// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// clang-format on

namespace host::x11 {

KeySender::KeySender(QByteArray displayName, SyntheticKeyLedger* ledger, QObject* parent)
    : QObject(parent), _displayName(displayName) {
    _thread.setObjectName(QStringLiteral("quillon-typing"));
    _typer = new XTestTyper(std::move(displayName), ledger);
    _typer->moveToThread(&_thread);
    _thread.start();
}

KeySender::~KeySender() {
    // The spare keycodes go back and the typer goes, on its own thread, after every
    // job already queued; then the thread ends.
    XTestTyper* typer = _typer;
    // A job waiting for the user's modifiers would hold the thread forever.
    typer->abandonWaits();
    QMetaObject::invokeMethod(typer, [typer] {
        typer->restoreSpares();
        delete typer;
        QThread::currentThread()->quit();
    });
    _thread.wait();
}

template <typename Job>
void KeySender::post(Job job, std::function<void()> done) {
    // If the KeySender is destroyed before the job ends, the completion is not delivered.
    QPointer<KeySender> self(this);
    XTestTyper* typer = _typer;
    QMetaObject::invokeMethod(typer, [typer, self, job = std::move(job), done = std::move(done)] {
        job(*typer);
        if (done && self) QMetaObject::invokeMethod(self.data(), done, Qt::QueuedConnection);
    });
}

void KeySender::type(const QList<TypingStep>& steps, Done done) {
    // Adapts a Done(bool) callback into one that always reports true; an empty callback stays
    // empty, so nothing is queued back.
    type(steps, done ? std::function<void()>([done] { done(true); }) : std::function<void()>());
}

void KeySender::type(const QList<TypingStep>& steps, std::function<void()> done) {
    post([steps](XTestTyper& typer) { typer.type(steps); }, std::move(done));
}

template <typename Job>
void KeySender::postSent(Job job, Sent done) {
    QPointer<KeySender> self(this);
    XTestTyper* typer = _typer;
    QMetaObject::invokeMethod(typer, [typer, self, job = std::move(job), done = std::move(done)] {
        const bool sent = job(*typer);
        if (done && self)
            QMetaObject::invokeMethod(
                self.data(), [done, sent] { done(sent); }, Qt::QueuedConnection);
    });
}

void KeySender::pressReturn(const QString& target, Sent done) {
    postSent([target](XTestTyper& typer) { return typer.pressReturn(target); }, std::move(done));
}

void KeySender::pressPaste(const QString& target, PasteChord chord, std::function<void()> beforeKeystroke,
                           Sent done) {
    postSent([target, chord, beforeKeystroke = std::move(beforeKeystroke)](
                 XTestTyper& typer) { return typer.pressPaste(target, chord, beforeKeystroke); },
             std::move(done));
}

void KeySender::setReceiverKeyCostMs(double ms) {
    // Queued like any job, so the new cost applies to jobs posted after it, and the field is only
    // written on the typer's thread.
    post([ms](XTestTyper& typer) { typer.receiverKeyCostMs = ms; }, {});
}

TypingPhases KeySender::takeTypingPhases() {
    TypingPhases phases;
    XTestTyper* typer = _typer;
    QMetaObject::invokeMethod(
        typer, [typer, &phases] { phases = typer->takePhases(); }, Qt::BlockingQueuedConnection);
    return phases;
}

ModifierSet KeySender::heldModifiers() {
    // A lost or closed query connection is dropped, and a fresh one is made on the next line.
    if (_query && (_query->isLost() || _query->peerClosed())) _query.reset();
    if (!_query) _query = std::make_unique<Connection>(_displayName);
    Display* display = _query->display();
    if (!display) {
        // Dropped again so the next call retries the open; meanwhile no modifiers are reported.
        _query.reset();
        return 0;
    }
    // 32 bytes of 8 bits cover the 256 keycodes: keycode 50 is bit 2 of byte 6. The scan starts at
    // 8, the lowest keycode X uses.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    ModifierSet flags = 0;
    for (int keycode = 8; keycode < 256; ++keycode) {
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            flags |= modifierForKeysym(XkbKeycodeToKeysym(display, ::KeyCode(keycode), 0, 0));
    }
    return flags;
}

}  // namespace host::x11
