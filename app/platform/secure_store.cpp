#include "app/platform/secure_store.h"
