#include "app/services/transcription_service.h"
