#pragma once

#include <QString>

#include "host/platform/host_platform.h"

namespace host::wayland {

// The XKB keysym name of a key in the host's portable numbering ("" when none).
QString keysymNameFor(KeyCode code);

}  // namespace host::wayland
