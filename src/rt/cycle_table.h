// The record cycle's table (CYCLE_SERVICES, rt/cycle/record_cycle.h),
// answered whole from the runtime: the view glue's unit runner and record
// check (task_view_cycle_fill) and the sorts (task_sort_cycle_fill); the
// mode dialogs, the copy progress, repaint and the beep wait for the
// screens and the window system. The printing layer answers
// CYCLE_PRINT_SERVICES.
#pragma once

#include "rt/cycle/record_cycle.h"

// The record cycle's table as the runtime answers it.
CYCLE_SERVICES rt_cycle_services();
// Installs it (rt_services_install).
void rt_cycle_services_install();
