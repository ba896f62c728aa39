#include "app/platform/key_event_platform.h"

namespace platform {

bool qtSwapsControlAndMeta() {
    return false;
}

bool hotkeySupportsFn() {
    return false;
}

}  // namespace platform
