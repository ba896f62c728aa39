#include "app/utils/hotkey_notation.h"
