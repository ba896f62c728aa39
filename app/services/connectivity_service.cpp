#include "app/services/connectivity_service.h"
