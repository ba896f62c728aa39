#include "app/platform/qt_audio_recorder.h"
