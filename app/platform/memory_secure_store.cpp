#include "app/platform/memory_secure_store.h"
