#include "app/services/backend_http_client.h"
