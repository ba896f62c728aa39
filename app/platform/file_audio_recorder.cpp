#include "app/platform/file_audio_recorder.h"
