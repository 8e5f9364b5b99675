#include "dsp/settings.h"
