#include "app/utils/filler_words.h"
