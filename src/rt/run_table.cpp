#include "rt/run_table.h"

#include <atomic>
#include <utility>

#include "rt/dispatch/dispatch_install.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/sort_install.h"
#include "rt/task/task_inst.h"
#include "rt/task_install.h"
#include "rt/view_install.h"

namespace {

RUN_PRINT_SERVICES g_print;
RUN_REQUEST_SERVICES g_request;
std::atomic<void (*)(GCTX*)> g_closing_point{nullptr};

int32_t top_level(GCTX* ctx) { return ctx->tree.depth() - 1; }

}  // namespace

int32_t rt_task_load(GCTX* ctx, COMP_REF ref, int32_t program, CALL_ARGS* args, int32_t level, int32_t call_kind,
                     int32_t entry) {
  const int32_t loaded = task_inst_load(ctx, ref, program, args, level, call_kind, entry);
  g_request.task_loaded(ctx, loaded);
  return loaded;
}

int32_t rt_task_init(GCTX* ctx, int32_t level, int32_t call_kind, int32_t entry) {
  const int32_t started = task_inst_init(ctx, level, call_kind, entry);
  if (!started) return started;
  if (!task_view_start(ctx, level, entry)) return 0;
  task_sorts_start(ctx);
  if (ctx->tree.depth() > 0) g_print.task_files_open(ctx, top_level(ctx));
  return started;
}

void rt_task_close(GCTX* ctx, int32_t mode_flag, int32_t level, int32_t call_kind, int32_t entry) {
  if (void (*point)(GCTX*) = g_closing_point.load(std::memory_order_acquire)) point(ctx);
  g_request.task_closing(ctx);
  if (ctx->tree.depth() > 0) {
    g_print.task_files_close(ctx, top_level(ctx));
    task_sorts_release(ctx->tree.rt_task_at(top_level(ctx)));
  }
  task_view_closing(ctx);
  task_inst_close(ctx, mode_flag, level, call_kind, entry);
  g_request.task_closed(ctx);
}

void rt_ctx_members_make(GCTX* ctx) {
  dispatch_members_make(ctx);
  g_print.ctx_make(ctx);
}

void rt_ctx_members_release(GCTX* ctx) {
  g_print.ctx_release(ctx);
  ops_ctx_release(*ctx);
  task_inst_state_release(ctx);
  dispatch_members_release(ctx);
}

RUN_PRINT_SERVICES run_print_services_set(const RUN_PRINT_SERVICES& services) {
  return std::exchange(g_print, services);
}

const RUN_PRINT_SERVICES& run_print_services() { return g_print; }

RUN_REQUEST_SERVICES run_request_services_set(const RUN_REQUEST_SERVICES& services) {
  return std::exchange(g_request, services);
}

const RUN_REQUEST_SERVICES& run_request_services() { return g_request; }

RUN_TEST_POINTS run_test_points_set(const RUN_TEST_POINTS& points) {
  RUN_TEST_POINTS previous;
  previous.task_closing = g_closing_point.exchange(points.task_closing, std::memory_order_acq_rel);
  return previous;
}

void run_notify_stat_set(int32_t state) {
  g_request.notify_stat_set(state);
}
