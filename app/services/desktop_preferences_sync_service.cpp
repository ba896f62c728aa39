#include "app/services/desktop_preferences_sync_service.h"
