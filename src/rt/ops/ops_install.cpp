#include "rt/ops/ops_install.h"

#include <cstdint>

#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "fm/cycle/db_proc.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_services.h"
#include "rt/run/gctx.h"

namespace {

void loop_counter_body(EXP_CTX& ctx, int32_t) { ctx.ret_int(ctx.owner ? loop_counter_value(*ctx.owner) : 0); }

}  // namespace

void ops_services_install() {
  if (!func_body(LOOPCOUNTER_ROW)) func_body_set(LOOPCOUNTER_ROW, loop_counter_body);
}

int32_t ops_db_proc_call(RT& rt, const char* name, int32_t flag, int32_t count, FM_PROC_ARG* args, int32_t mode) {
  GCTX* ctx = rt.context();
  return ctx ? fm_db_proc_call(ctx->fm, name, flag, mode, count, args) : 1;
}

void ops_main_suffix_run(GCTX* ctx) {
  if (ctx) unit_run(ctx->rt, 'T', 'S', 255, -1, nullptr, 1);
}
