// The record cycle's table (CYCLE_SERVICES, rt/cycle/record_cycle.h) as
// the runtime answers it: the units (cycle_unit_run, rt/cycle/cycle_units.h).
// The printing layer answers CYCLE_PRINT_SERVICES; the screens and the
// window system CYCLE_SCREENS_SERVICES and CYCLE_WINDOW_SERVICES.
#pragma once

#include "rt/cycle/record_cycle.h"

// The record cycle's table as the runtime answers it.
CYCLE_SERVICES rt_cycle_services();
// Installs it (rt_services_install).
void rt_cycle_services_install();
