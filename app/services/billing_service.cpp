#include "app/services/billing_service.h"
