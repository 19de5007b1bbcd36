// The run layer's table (RUN_SERVICES, rt/run/run_services.h), answered
// whole from the parts of the runtime above the run layer: the task load,
// initialisation and close (the instance, its view, its sorts), the loops,
// the main program's suffix, the dispatch records of a context and the
// position cache. The printing layer and the request layer, which lie above
// the runtime, hook into a task's life through tables of their own.
#pragma once

#include <cstdint>

#include "rt/run/run_services.h"

class GCTX;

// What a task's life asks of the printing layer: its I/O files opened after
// the task at level (0-based) started and closed before it closes, and the
// layer's state of a context made and released with the context's members.
// Answered whole by print_services_install. None (the runtime's own tests,
// without the layer): nothing.
struct RUN_PRINT_SERVICES {
  void (*task_files_open)(GCTX* ctx, int32_t level) = nullptr;
  void (*task_files_close)(GCTX* ctx, int32_t level) = nullptr;
  void (*ctx_make)(GCTX* ctx) = nullptr;
  void (*ctx_release)(GCTX* ctx) = nullptr;
};

RUN_PRINT_SERVICES run_print_services_set(const RUN_PRINT_SERVICES& services);
const RUN_PRINT_SERVICES& run_print_services();

// What a task's life asks of the request layer: the request's arguments
// bound to a task as it loads (loaded: the load succeeded) and written back
// as it closes, the server's task path kept in step, and the engine state
// reported to the request broker. Answered whole by
// req_args_services_install. None (the runtime's own tests, without the
// layer): nothing.
struct RUN_REQUEST_SERVICES {
  void (*task_loaded)(GCTX* ctx, int32_t loaded) = nullptr;
  void (*task_closing)(GCTX* ctx) = nullptr;
  void (*task_closed)(GCTX* ctx) = nullptr;
  void (*notify_stat_set)(int32_t state) = nullptr;
};

RUN_REQUEST_SERVICES run_request_services_set(const RUN_REQUEST_SERVICES& services);
const RUN_REQUEST_SERVICES& run_request_services();

// The engine state reported to the request broker (nothing without the
// request layer).
void run_notify_stat_set(int32_t state);

// The run layer's table as the runtime answers it.
RUN_SERVICES rt_run_services();
// Installs it (rt_services_install).
void rt_run_services_install();
