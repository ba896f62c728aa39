#pragma once

#include <QCoroTask>
#include <QString>

class SecureStore;

// Whether the app looks for new versions by itself (the host checks after the
// computer wakes). The feed is on the public internet: with the local service
// the default is off, so nothing leaves the machine unless the user turns it
// on. "Check for Updates" works either way.
namespace update_checks {

inline const QString storeKey = QStringLiteral("automatic_update_checks");

// On for a deployment, off when the backend runs on this machine.
bool defaultFor(const QString& backendBaseUrl);
// The choice last read or made; the default for the configured backend until then.
bool enabled();
// Reads the stored choice and tells the host.
QCoro::Task<> load(SecureStore& store);
// Stores the choice and tells the host.
QCoro::Task<> setEnabled(SecureStore& store, bool enabled);

}  // namespace update_checks
