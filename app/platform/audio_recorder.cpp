#include "app/platform/audio_recorder.h"
