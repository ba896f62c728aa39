#include "app/services/auth_service.h"
