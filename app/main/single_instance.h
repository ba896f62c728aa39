#pragma once

#include <QString>
#include <functional>

class QWidget;

// One running app per user. A second launch (the browser handing back the
// sign-in redirect, or the user starting the app again) passes its URLs to the
// running instance and ends; it needs no configuration. The running instance
// needs the `.env` loaded (the sign-in scheme comes from it).
namespace quillon::single_instance {

// True when a running instance took this launch's URLs (the process should
// then exit); false when this is the only instance.
bool forwardLaunch();

// The dictation command of this launch's command line (--toggle, --start,
// --stop), or "" when it has none.
QString launchCommand();
// Hands the command to the running instance: false when none took it.
bool sendCommand(const QString& command);
// In the instance that stays: what runs when another launch sends a command.
void setCommandHandler(std::function<void(const QString&)> handler);

// In the instance that stays: accept forwarded URLs, deliver the ones on our
// own command line, bring `window` to the front on another launch, and make
// this executable the handler of the sign-in scheme.
void becomeRunning(QWidget* window);

}  // namespace quillon::single_instance
