#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <memory>

#include "host/platform/host_platform.h"
#include "host/platform/x11/synthetic_key_ledger.h"
#include "host/platform/x11/x11_connection.h"
#include "host/platform/x11/x11_keymap.h"

namespace host::x11 {

// Global keyboard observation through XInput2 raw key events on the root window.
// Keys we typed ourselves are ignored; so is auto-repeat.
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
    void readEvents();
    void handleRawKey(int keycode, int sourceDevice, bool press);
    void loseConnection();
    ModifierSet currentModifiers() const;

    QByteArray _displayName;
    SyntheticKeyLedger* _ledger;
    std::unique_ptr<Connection> _connection;
    std::unique_ptr<QSocketNotifier> _notifier;
    Handler _handler;
    int _xiOpcode = 0;
    QSet<int> _syntheticDevices;
    QSet<int> _pressed;
    KeycodeTables _tables;
};

}  // namespace host::x11
