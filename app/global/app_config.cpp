#include "app/global/app_config.h"
