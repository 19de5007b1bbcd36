#include "rt/ops/ops_install.h"

#include <cstdint>

#include "expr/exp_ctx.h"
#include "expr/func_tab.h"
#include "rt/ops/op_loop.h"
#include "rt/ops/op_services.h"
#include "rt/run/gctx.h"

namespace {

void loop_counter_body(EXP_CTX& ctx, int32_t) { ctx.ret_int(ctx.owner ? loop_counter_value(*ctx.owner) : 0); }

}  // namespace

void ops_services_install() {
  if (!func_body(LOOPCOUNTER_ROW)) func_body_set(LOOPCOUNTER_ROW, loop_counter_body);
}

void ops_main_suffix_run(GCTX* ctx) {
  if (ctx) unit_run(ctx->rt, 'T', 'S', 255, -1, nullptr, 1);
}
