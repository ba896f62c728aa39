#pragma once

#include <QFileDevice>
#include <QString>

namespace owner_only {

inline constexpr QFileDevice::Permissions file = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions folder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Makes `path` and every folder made for it owner-only, whatever the umask made them.
// A folder that was there before (the runtime folder, /tmp) keeps its permissions,
// except `path` itself. False when it could not be made.
bool ensureFolder(const QString& path);

}  // namespace owner_only
