#include "rt/ops/ops_install.h"

#include <cstdint>

#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "fm/cycle/db_proc.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/handler_run.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_services.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"

namespace {

void loop_counter_body(EXP_CTX& ctx, int32_t) { ctx.ret_int(ctx.owner ? loop_counter_value(*ctx.owner) : 0); }

int dispatch_handler_exec(GCTX* ctx, const HANDLER_DEF* handler, int32_t level, int32_t app, TASK_DEF* task,
                          RT_TASK* rt, EVENT_VALUES* args) {
  if (!ctx || !handler) return 1;
  // The entry lies in the handler table of the task at that level.
  TASK_DEF* owner = level > 0 ? ctx->tree.task_at(level - 1) : ctx->tree.cur.task;
  if (!owner) return 1;
  const std::vector<uint8_t>& tab = owner->tab[TT_HANDLERS];
  const auto* p = reinterpret_cast<const uint8_t*>(handler);
  if (tab.empty() || p < tab.data() || p >= tab.data() + tab.size()) return 1;
  const int32_t index = static_cast<int32_t>((p - tab.data()) / task_tab_desc(TT_HANDLERS).size);
  return handler_exec(ctx->rt, index, level, app, 0, nullptr, 0, task, rt, args);
}

// The release of the context's members that was installed before.
void (*g_members_release)(GCTX* ctx) = nullptr;

void members_release(GCTX* ctx) {
  if (ctx) ops_ctx_release(*ctx);
  if (g_members_release) g_members_release(ctx);
}

}  // namespace

void dispatch_table_install() {
  // Answered here: the operations a handler runs. The other entries wait
  // for the layers named in waiting_services.txt.
  DISPATCH_SERVICES d;
  d.handler_exec = dispatch_handler_exec;
  dispatch_services_set(d);
}

void ops_services_install() {
  if (!func_body(LOOPCOUNTER_ROW)) func_body_set(LOOPCOUNTER_ROW, loop_counter_body);
  dispatch_table_install();
  RUN_SERVICES r = run_services();
  if (!r.main_suffix_run)
    r.main_suffix_run = [](GCTX* ctx) {
      if (ctx) unit_run(ctx->rt, 'T', 'S', 255, -1, nullptr, 1);
    };
  // The engine's per-context state goes with the context's members.
  void (*const mine)(GCTX*) = members_release;
  if (r.members_release != mine) {
    g_members_release = r.members_release;
    r.members_release = mine;
  }
  run_services_set(r);
  OPS_SERVICES o = ops_services();
  if (!o.db_proc_call)
    o.db_proc_call = [](RT& rt, const char* name, int32_t flag, int32_t count, FM_PROC_ARG* args, int32_t mode) {
      GCTX* ctx = rt.context();
      return ctx ? fm_db_proc_call(ctx->fm, name, flag, mode, count, args) : 1;
    };
  ops_services_set(o);
}
