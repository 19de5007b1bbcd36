// The runtime's answers to the program call (PRG_CALL_SERVICES, answered
// whole): the task call and its saved word, the default context, the task
// path of the context a stack belongs to (the top level, a task by runtime
// id, the current reference and runtime id, the navigation of kinds 5 and
// 6), the refresh of level 1's views, the posts of the client commands into
// the context's event queue, the result mapping and the handler run.
// Start-up calls it once, before any thread starts.
#pragma once

#include "repository/task/prg_call.h"

// The program call's table as the runtime answers it.
PRG_CALL_SERVICES rt_prg_call_services();
void prg_call_services_install();
