#pragma once

#include <QObject>
#include <QThread>
#include <memory>

#include "host/platform/host_platform.h"
#include "host/platform/x11/synthetic_key_ledger.h"
#include "host/platform/x11/x11_connection.h"

namespace host::x11 {

class XTestTyper;
struct TypingPhases;

// Synthetic keystrokes for the host: the keys go out from a worker thread with its
// own X connection, so the waits a long non-Latin text needs never hold up the
// event loop (overlays, hotkeys, the bridge, audio). Jobs run in call order; each
// one's `done` comes back on this object's thread once its keys are at the server.
class KeySender : public QObject, public host::KeySender {
    Q_OBJECT
public:
    explicit KeySender(QByteArray displayName = {}, SyntheticKeyLedger* ledger = nullptr,
                       QObject* parent = nullptr);
    ~KeySender() override;

    void type(const QList<TypingStep>& steps, Done done) override;
    // For callers that need no result: XTest typing does not fail once connected.
    void type(const QList<TypingStep>& steps, std::function<void()> done);
    void pressReturn(const QString& target, Sent done) override;
    void pressPaste(const QString& target, PasteChord chord, std::function<void()> beforeKeystroke,
                    Sent done) override;
    ModifierSet heldModifiers() override;

    // How long a slow receiver is assumed to take per key (see XTestTyper).
    void setReceiverKeyCostMs(double ms);
    // Where the time of the jobs since the last call went (after the jobs queued so far).
    TypingPhases takeTypingPhases();

private:
    template <typename Job>
    void post(Job job, std::function<void()> done);
    template <typename Job>
    void postSent(Job job, Sent done);

    QByteArray _displayName;
    QThread _thread;
    XTestTyper* _typer = nullptr;
    // For the modifier checks on the caller's thread.
    std::unique_ptr<Connection> _query;
};

}  // namespace host::x11
