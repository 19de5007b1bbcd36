// The installers of the layers above the start-up, in the order the engine
// runs them: the one list that quarn's entry point and the tests of the real
// start-up both hand to engine_init.
#pragma once

#include "gui/frame/startup.h"

STARTUP_LAYERS quarn_layers();
