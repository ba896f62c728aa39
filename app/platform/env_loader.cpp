#include "app/platform/env_loader.h"
