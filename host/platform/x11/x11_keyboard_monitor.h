#pragma once

#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <memory>

#include "host/platform/host_platform.h"
#include "host/platform/x11/synthetic_key_ledger.h"
#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_keymap.h"

namespace host::x11 {

// Global keyboard observation through XInput 2.2 raw key events on the root window,
// which keep coming while another client grabs the keyboard (window switchers,
// menus, password prompts, our own hotkey grabs). Keys we typed ourselves are
// ignored; so is auto-repeat. Before each batch of events the held keys are checked
// against the server, so a release we never saw cannot leave a modifier down.
//
// Consumed chords are passive key grabs on the root window, one per combination of
// the X modifier bits the chord's modifiers sit on, with and without Caps Lock and
// Num Lock: the focused window never gets the key (nor its auto-repeat).
class KeyboardMonitor : public QObject, public host::KeyboardMonitor {
    Q_OBJECT
public:
    explicit KeyboardMonitor(QByteArray displayName = {}, SyntheticKeyLedger* ledger = nullptr,
                             QObject* parent = nullptr);
    ~KeyboardMonitor() override;

    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return _connection != nullptr; }
    // X11 never reports the fn key.
    ModifierSet supportedModifiers() const override { return modifier::mask & ~modifier::function; }
    void consumeChords(const QList<KeyChord>& chords) override;

signals:
    // The display went away and monitoring ended.
    void connectionLost();

private:
    struct RawKey {
        int keycode = 0;
        int source = 0;
        bool press = false;
    };
    void readEvents();
    bool readBatch();
    void dropKeysUpAtServer(const char* serverKeys, const QList<RawKey>& batch);
    void handleRawKey(const RawKey& key);
    void deliver(const KeyEvent& event);
    void loseConnection();
    ModifierSet currentModifiers() const;
    void applyGrabs();
    void releaseGrabs();

    struct Grab {
        int keycode = 0;
        unsigned mods = 0;
    };

    QByteArray _displayName;
    SyntheticKeyLedger* _ledger;
    std::unique_ptr<Connection> _connection;
    std::unique_ptr<QSocketNotifier> _notifier;
    Handler _handler;
    int _xiOpcode = 0;
    QSet<int> _syntheticDevices;
    // Held keys by (source device, keycode): two keyboards can hold the same key.
    // Device 0 stands for keys already down when monitoring started.
    QSet<quint32> _pressed;
    KeycodeTables _tables;
    QList<KeyChord> _chords;
    QList<Grab> _grabs;
};

}  // namespace host::x11
