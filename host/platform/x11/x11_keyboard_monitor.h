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
// menus, password prompts). Keys we typed ourselves are ignored; so is auto-repeat.
// Before each batch of events the held keys are checked against the server, so a
// release we never saw cannot leave a modifier down.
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
};

}  // namespace host::x11
