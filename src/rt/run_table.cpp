#include "rt/run_table.h"

#include <utility>

#include "rt/cycle/record_cycle.h"
#include "rt/dispatch/dispatch_install.h"
#include "rt/loop/online.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/ops_install.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/sort_install.h"
#include "rt/task/task_inst.h"
#include "rt/task_install.h"
#include "rt/view_install.h"

namespace {

RUN_PRINT_SERVICES g_print;
RUN_REQUEST_SERVICES g_request;

int32_t top_level(GCTX* ctx) { return ctx->tree.depth() - 1; }

int32_t task_load(GCTX* ctx, int32_t, COMP_REF ref, int32_t program, int32_t, CALL_ARGS* args, int32_t level,
                  int32_t, int32_t call_kind, int32_t entry) {
  const int32_t loaded = task_inst_load(ctx, ref, program, args, level, call_kind, entry);
  g_request.task_loaded(ctx, loaded);
  return loaded;
}

// The instance starts, then its view opens, its sorts are made pending and
// its I/O files open.
int32_t task_init(GCTX* ctx, int32_t level, int32_t call_kind, int32_t entry) {
  const int32_t started = task_inst_init(ctx, level, call_kind, entry);
  if (!started) return started;
  if (!task_view_start(ctx, level, entry)) return 0;
  task_sorts_start(ctx);
  if (ctx->tree.depth() > 0) g_print.task_files_open(ctx, top_level(ctx));
  return started;
}

// The request's arguments are written back and the I/O files close before
// the sorts and the view go; the instance and its level go last.
void task_close(GCTX* ctx, int32_t, int32_t mode_flag, int32_t level, int32_t, int32_t call_kind, int32_t entry) {
  g_request.task_closing(ctx);
  if (ctx->tree.depth() > 0) {
    g_print.task_files_close(ctx, top_level(ctx));
    task_sorts_release(ctx->tree.rt_task_at(top_level(ctx)));
  }
  task_view_closing(ctx);
  task_inst_close(ctx, mode_flag, level, call_kind, entry);
  g_request.task_closed(ctx);
}

void members_make(GCTX* ctx) {
  dispatch_members_make(ctx);
  g_print.ctx_make(ctx);
}

void members_release(GCTX* ctx) {
  g_print.ctx_release(ctx);
  ops_ctx_release(*ctx);
  task_inst_state_release(ctx);
  dispatch_members_release(ctx);
}

}  // namespace

RUN_PRINT_SERVICES run_print_services_set(const RUN_PRINT_SERVICES& services) {
  return std::exchange(g_print, services);
}

const RUN_PRINT_SERVICES& run_print_services() { return g_print; }

RUN_REQUEST_SERVICES run_request_services_set(const RUN_REQUEST_SERVICES& services) {
  return std::exchange(g_request, services);
}

const RUN_REQUEST_SERVICES& run_request_services() { return g_request; }

void run_notify_stat_set(int32_t state) {
  g_request.notify_stat_set(state);
}

RUN_SERVICES rt_run_services() {
  RUN_SERVICES r;
  r.task_load = task_load;
  r.task_init = task_init;
  r.task_close = task_close;
  r.online_loop = online_loop_run;
  r.record_cycle = record_cycle_run;
  r.main_suffix_run = ops_main_suffix_run;
  r.views_refresh = views_refresh;
  r.members_make = members_make;
  r.members_release = members_release;
  r.event_state_save = dispatch_event_state_save;
  r.event_state_restore = dispatch_event_state_restore;
  r.callback_register = dispatch_callback_register;
  r.callback_unregister = dispatch_callback_unregister;
  r.pos_cache_first_last_forget = task_pos_cache_first_last_forget;
  r.program_header = [](GCTX*, CTL_APP* app, int32_t n, TASK_CALL_HEADER* out) {
    return run_program_header(app, n, out);
  };
  r.program_call = run_program_call;
  return r;
}

void rt_run_services_install() { run_services_set(rt_run_services()); }
