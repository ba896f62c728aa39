#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <memory>

#include "host/platform/host_platform.h"
#include "host/platform/x11/synthetic_key_ledger.h"
#include "host/platform/x11/x11_connection.h"

namespace host::x11 {

// Synthetic keystrokes through XTest. Characters the keymap has are typed with
// their own key (plus Shift); others go through spare keycodes that are remapped to
// the character's keysym for the time of typing.
class KeySender : public QObject, public host::KeySender {
    Q_OBJECT
public:
    explicit KeySender(QByteArray displayName = {}, SyntheticKeyLedger* ledger = nullptr,
                       QObject* parent = nullptr);
    ~KeySender() override;

    void type(const QList<TypingStep>& steps) override;
    void pressReturn() override;
    void pressPaste() override;
    ModifierSet heldModifiers() override;
    void releaseHeldModifiers() override;

    // Receivers re-read the keymap some time after it changes; a remapped key typed
    // before that arrives as the old character.
    int remapSettleMs = 5;
    // What one key costs a slow receiver; sets how far behind we assume it is.
    double receiverKeyCostMs = 1.0;
    // Extra wait before a spare keycode gets another character.
    int reuseMarginMs = 20;
    // Spare keycodes go back to no symbol this long after receivers caught up.
    int restoreDelayMs = 100;

private:
    struct Direct {
        int keycode = 0;
        bool shifted = false;
    };
    bool prepare();
    void loadKeymap();
    void tap(int keycode, bool shifted);
    void send(int keycode, bool press);
    void typeKeysyms(const QList<unsigned long>& keysyms);
    // Maps the characters from `from` on that lack a key onto spare keycodes, as
    // many as fit, in one go.
    void assignSpares(const QList<unsigned long>& keysyms, qsizetype from);
    void scheduleRestore();
    void noteKeySent();
    void waitForReceivers();
    void restoreSpares();
    void settle(int ms);

    std::unique_ptr<Connection> _connection;
    QByteArray _displayName;
    SyntheticKeyLedger* _ledger;
    int _keysymsPerKeycode = 0;
    QHash<unsigned long, Direct> _direct;
    QHash<int, ModifierSet> _modifierKeycodes;
    QList<int> _spares;                   // keycodes without any symbol, ascending
    QHash<unsigned long, int> _assigned;  // keysym → spare keycode mapped to it now
    int _shiftKeycode = 0;
    int _controlKeycode = 0;
    bool _warnedUnavailable = false;
    bool _reportedSpares = false;
    QTimer _restoreTimer;
    QElapsedTimer _clock;
    double _receiversDoneAtMs = 0;
};

}  // namespace host::x11
