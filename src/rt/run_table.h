// The task's life as the task call, the task run and the runtime object's
// start and end call it: the load, initialisation and close composed of
// the instance's, its view's and its sorts', and the context's members
// that the dispatch layer, the operation engine and the instance own. The
// printing layer and the request layer, which lie above the runtime, hook
// into a task's life and a context's making through tables of their own.
#pragma once

#include <cstdint>

#include "props/pack/prop_values.h"

class GCTX;
struct CALL_ARGS;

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

// Loads the called task as the new current level with its runtime task
// record (task id from the runtime's counter; it keeps the argument list)
// and binds the request's arguments to it. 0 when it failed (it reports
// its own message; the call then releases the list).
int32_t rt_task_load(GCTX* ctx, COMP_REF ref, int32_t program, CALL_ARGS* args, int32_t level, int32_t call_kind,
                     int32_t entry);
// The task's initialisation: the instance starts, then its view opens, its
// sorts are made pending and its I/O files open. 0 when the task failed to
// start.
int32_t rt_task_init(GCTX* ctx, int32_t level, int32_t call_kind, int32_t entry);
// Ends the current task and removes its level: the request's arguments are
// written back and the I/O files close before the sorts and the view go;
// the instance and its level go last.
void rt_task_close(GCTX* ctx, int32_t mode_flag, int32_t level, int32_t call_kind, int32_t entry);

// The task close's test injection point (not a services table): called
// first in each task's close, before anything is closed, so that a test
// can make a close fail (throw). Null: nothing.
struct RUN_TEST_POINTS {
  void (*task_closing)(GCTX* ctx) = nullptr;
};
// Sets the points (copied); returns the previous ones. Called by a test's
// own set-up, before the tasks close.
RUN_TEST_POINTS run_test_points_set(const RUN_TEST_POINTS& points);

// The members of a context that the dispatch layer makes (GCTX::handler_run,
// GCTX::snapshot, RT::event, RT::snapshots) and the printing layer's state,
// made as the context is; released with the operation engine's state and
// the instance's as it ends (the context's constructor and destructor,
// rt/context.cpp).
void rt_ctx_members_make(GCTX* ctx);
void rt_ctx_members_release(GCTX* ctx);
