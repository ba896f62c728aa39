#include "app/services/dictation_service.h"
