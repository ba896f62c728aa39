#include "app/services/logger.h"
