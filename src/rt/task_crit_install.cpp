// The task instance's criteria and re-run services over the runtime: the
// evaluation of a bound into a field's value block and an expression's
// stored text through the context's evaluator, the data layer's value
// comparison, and the subtask call through the run layer's task call.
#include "rt/task_crit_install.h"

#include <algorithm>
#include <cstring>

#include "expr/exp_code.h"
#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "fm/def/stor_conv.h"
#include "props/field/fld_def.h"
#include "repository/task/task_def.h"
#include "repository/apps/ctl_app.h"
#include "rt/ops/call_args.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/task_crit.h"
#include "rt/task/task_forms.h"

namespace {

char attr_class(char a) {
  switch (a) {
    case 'A': case 'M': case 'U': return 'A';
    case 'N': case 'D': case 'T': return 'N';
    case 'B': return 'B';
    case 'O': return 'O';
    default: return 0;
  }
}

}  // namespace

bool crit_eval_into(GCTX* ctx, int32_t expr, const FLD_DEF* def, uint8_t* block, int32_t size, uint8_t* null,
                    uint8_t* off) {
  if (!ctx || !block || size <= 0) return false;
  EXP_CTX& ev = ctx->evaluator;
  *off = ev.cndrange_is_off(expr) ? 1 : 0;
  *null = 0;
  if (*off) return true;
  uint8_t is_null = 0;
  EXP_VAR v{};
  v.attr = def ? def->attribute : 'A';
  v.length = size;
  v.decimals = def ? def->dec : 0;
  v.field_style = def ? def->field_style : 0;
  v.value = block;
  v.null_flag = &is_null;
  const char type = ev.eval_into_field(expr, 'N', v);
  if (!type && !is_null) return false;
  *null = is_null;
  return true;
}

bool crit_expr_text(GCTX* ctx, int32_t expr, std::string* out) {
  const EXPR_SERVICES& s = expr_services();
  if (!ctx || !s.expr_table) return false;
  EXP_ENTRY* entries = nullptr;
  int32_t count = 0;
  const uint8_t* pool = nullptr;
  int32_t pool_length = 0;
  if (!s.expr_table(ctx->evaluator, &entries, &count, &pool, &pool_length) || !entries || expr < 1 || expr > count)
    return false;
  EXP_ENTRY& e = entries[expr - 1];
  const uint8_t* code = exp_entry_code(e, pool, pool_length);
  if (!code || e.length < 0) return false;
  out->assign(reinterpret_cast<const char*>(code), static_cast<size_t>(e.length));
  return true;
}

int crit_value_compare(GCTX*, RT_TASK* rt, int32_t field, const uint8_t* a, const uint8_t* b) {
  TASK_INST* inst = task_inst_of(rt);
  const FLD_DEF* def = inst && field >= 0 && field < static_cast<int32_t>(inst->spec->fields.size())
                           ? inst->spec->fields[static_cast<size_t>(field)].def
                           : nullptr;
  const char cls = def ? attr_class(def->attribute) : 0;
  const int32_t size = def ? fld_def_value_size(def) : 0;
  if (!cls || size <= 0) return std::memcmp(a, b, static_cast<size_t>(std::max(size, 0)));
  return attr_value_compare(cls == 'N' ? 'N' : def->attribute, size, a, b, 1);
}

int32_t rerun_task_call(GCTX* ctx, TASK_DEF* task, RT_TASK*, int32_t mode, int32_t call_arg, int32_t record) {
  if (!ctx || !task) return 0;
  // The walk made the subtask current: the call re-enters it by the call
  // argument's mode, in its own application.
  return ctx->rt.task_call(COMP_REF{task->number, COMP_OWN}, 0, nullptr, 0, 0, mode, call_arg, record);
}

COMP_REF subform_program_ref(GCTX* ctx, int32_t n) {
  COMP_REF ref{0, COMP_OWN};
  if (ctx) ctl_vec().prg_ref_from_num(&ref, n, &ctx->ctl_stack());
  return ref;
}

int32_t subform_task_call(GCTX* ctx, COMP_REF ref, bool by_number, const PROP_PARAMS* params) {
  if (!ctx) return TASK_CALL_FAILED;
  // The item's arguments as the call's 36-byte records (the call owns them).
  CALL_ARGS* args = nullptr;
  if (params && params->count > 0 && params->items) {
    auto* list = new CALL_ARG[static_cast<size_t>(params->count)]();
    for (int32_t i = 0; i < params->count; ++i) {
      const PROP_PARAM& p = params->items[i];
      list[i].word1 = p.item;
      list[i].level = p.fld.level;
      list[i].field = p.fld.field;
      list[i].expr = p.expr;
    }
    args = call_args_new()->init_list(params->count, list, 1);
  }
  return ctx->rt.task_call(ref, by_number ? 1 : 0, args, 0, 0, -1, CALL_RESIDENT, 0);
}

void task_crit_install() {
  TASK_CRIT_SERVICES c = task_crit_services();
  if (!c.eval_into) c.eval_into = crit_eval_into;
  if (!c.expr_text) c.expr_text = crit_expr_text;
  if (!c.value_compare) c.value_compare = crit_value_compare;
  task_crit_services_set(c);

  TASK_RERUN_SERVICES r = task_rerun_services_set(TASK_RERUN_SERVICES{});
  if (!r.task_call) r.task_call = rerun_task_call;
  if (!r.saved_word_set)
    r.saved_word_set = [](GCTX* ctx, int32_t v) {
      if (ctx) ctx->rt.saved_word_set(v);
    };
  task_rerun_services_set(r);

  TASK_SUBFORM_SERVICES f = task_subform_services_set(TASK_SUBFORM_SERVICES{});
  if (!f.program_ref) f.program_ref = subform_program_ref;
  if (!f.task_call) f.task_call = subform_task_call;
  task_subform_services_set(f);
}
