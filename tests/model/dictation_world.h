#pragma once

// The whole dictation path as a user meets it: the real session controller and
// streaming client, the real X11 host over the bridge channel, the local
// backend and speech peers, two text windows of another process and a
// keyboard pressed through the X server.

#include <QTemporaryDir>
#include <memory>

#include "app/services/modes/post_process_modes_service.h"
#include "app/services/modes/post_process_runner.h"
#include "app/services/network/backend_http_client.h"
#include "app/services/network/connectivity_service.h"
#include "app/services/network/dns_resolver.h"
#include "bridge/in_process_messenger.h"
#include "host/app_delegate.h"
#include "host/platform/x11/x11_platform.h"
#include "tests/host/x11_test_support.h"
#include "tests/model/scenario.h"
#include "tests/model/user_keyboard.h"
#include "tests/peers/backend_peer.h"
#include "tests/peers/speech_service_peer.h"
#include "tests/support/controller_rig.h"
#include "tests/support/reachable_connectivity.h"

namespace model {

using testsupport::ReachableConnectivity;

class TextWindow : public x11test::QtReceiver {
public:
    void clear() {
        _process.write("clear\n");
        _process.waitForBytesWritten(1000);
    }
};

// What one run left behind, next to what it should have left.
struct Outcome {
    QString text[2];      // each window's text, squeezed
    QString expected[2];  // what each window should hold, squeezed
    int failures = 0;     // dictations the user must have been told about
    int errorsShown = 0;  // notices the controller gave
    bool overlayHidden = false;
    bool settled = false;  // the controller went idle in time

    bool ok() const {
        const bool told = failures == 0 ? errorsShown == 0 : errorsShown >= failures;
        return settled && overlayHidden && told && text[0] == expected[0] && text[1] == expected[1];
    }
    QString describe() const;
};

class DictationWorld : public testsupport::ControllerRig {
public:
    DictationWorld();
    ~DictationWorld() override;

    // Empty when everything is up; else what is missing.
    QString setUp();
    Outcome play(const Scenario& scenario);

    peers::BackendPeer backend;
    peers::SpeechServicePeer speech;
    QStringList errors;
    // Set before setUp: the WM_CLASS (instance, class) of each text window.
    QStringList windowClass[2];

    host::AppDelegate& delegate() { return *_delegate; }
    TextWindow& window(int index) { return _windows[index]; }
    UserKeyboard& keyboard() { return _keyboard; }
    bool waitIdle(int timeoutMs);
    void waitForTextToSettle();

private:
    ReachableConnectivity _connectivity;
    DnsResolver _dns;
    std::unique_ptr<BoundedHttpClient> _client;
    std::unique_ptr<PostProcessModesService> _modes;
    std::unique_ptr<PostProcessRunner> _runner;
    QTemporaryDir _dir;
    QString _audioPath;
    std::unique_ptr<bridge::InProcessMessenger> _appEnd;
    std::unique_ptr<bridge::InProcessMessenger> _hostEnd;
    std::unique_ptr<host::x11::Platform> _platform;
    std::unique_ptr<host::AppDelegate> _delegate;
    TextWindow _windows[2];
    UserKeyboard _keyboard;
};

}  // namespace model
