#include "app/services/post_process_modes_service.h"
