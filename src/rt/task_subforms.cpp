// The browser subforms a task's start calls: the items of its displayed
// form run as its children through the task call, and a cached one's
// data-view cache made as it starts.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "props/forms/dsp.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/inst/task_eval.h"
#include "rt/inst/task_ext.h"
#include "rt/inst/task_forms.h"
#include "rt/loop/dv_cache.h"
#include "rt/run/gctx.h"
#include "rt/task/call_args.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "rt/task_life.h"

namespace {

bool yes_no(GCTX* ctx, TASK_YESNO v) {
  if (v < 0) return task_eval_yes_no(ctx, -v);
  return v == 'Y';
}

const TASK_SPEC_FORM* form_of(const TASK_INST& inst) {
  if (inst.form < 1 || inst.form > static_cast<int32_t>(inst.spec->forms.size())) return nullptr;
  return &inst.spec->forms[static_cast<size_t>(inst.form - 1)];
}

}  // namespace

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

int32_t subforms_start(GCTX* ctx, TASK_TREE& tree, RT_TASK& rt) {
  TASK_INST* inst = task_inst_of(&rt);
  const TASK_SPEC_FORM* form = inst ? form_of(*inst) : nullptr;
  DSP* dsp = form ? form->dsp : nullptr;
  if (!dsp) return 0;
  TASK_INST_EXT* x = task_ext(&rt);
  const int32_t level = tree.selected_level();
  int32_t ordinal = 0;
  for (int32_t i = 1; i <= dsp->dit_count(); ++i) {
    DIT* item = dsp->item(i - 1);
    if (!item || !dit_is_browser_subform(item)) continue;
    // The program: an absolute number's expression, else the item's reference.
    COMP_REF ref{0, COMP_OWN};
    if (const int32_t e = dit_prgtsk_num_expr(item)) {
      const int32_t n = static_cast<int32_t>(task_eval_num(ctx, e));
      if (n > 0) ref = subform_program_ref(ctx, n);
    } else if (PROP_ENTRY* pe = item->props()->PropById(PROP_TYPE_PRGTSK_NUM, true)) {
      if (const auto* r = static_cast<const COMP_REF*>(pe->GetObj())) ref = *r;
    }
    if (ref.obj == 0) continue;
    // Already running as a child from this ordinal on: nothing is called.
    bool running = false;
    for (size_t k = static_cast<size_t>(ordinal); x && k < x->subforms.size(); ++k)
      if (x->subforms[k].item == i) running = true;
    if (running) continue;
    const uint16_t type = dit_subform_type(item);
    if (type != 2 && ref.obj == 1) {
      task_message_post(ctx, MSG_SUBFORM_MAIN, nullptr);
      return 3;
    }
    const int32_t cached_expr = dit_is_cached_expr(item);
    const bool cached = cached_expr ? yes_no(ctx, -cached_expr) : dit_is_cached(item) != 0;
    PROP_ENTRY* params_entry = item->props()->PropById(PROP_TYPE_PARAMETERS, true);
    const auto* params = params_entry ? static_cast<const PROP_PARAMS*>(params_entry->GetObj()) : nullptr;
    rt.browser_state = cached ? 'C' : 'Y';
    const int32_t result = subform_task_call(ctx, ref, type == 1, params);
    rt.browser_state = 'N';
    // A resident call leaves its task the tree's newest level: the parent
    // becomes current again, so the child is found below it and the next
    // subform hangs beside it.
    if (tree.select_by_id(rt.rt_id, false))
      task_tree_select_top(tree);
    else
      task_tree_select_level(tree, level);
    if (result != 0) return result;
    // The new child: the current node's last child (below it when that is a
    // main program).
    TASK_LINK* link = tree.current() ? tree.current()->last_child : nullptr;
    if (link && link->node && link->node->task && link->node->task->main_program()) link = link->last_child;
    RT_TASK* child = link && link->node ? link->node->rt_task : nullptr;
    TASK_INST* ci = task_inst_of(child);
    if (ci && ci->spec && (ci->spec->flags & TASK_FLAG_SQL) != 0) {
      task_message_post(ctx, MSG_SUBFORM_SQL, nullptr);
      return 3;
    }
    if (x) x->subforms.push_back(SUBFORM_CHILD{child, i, cached});
    // The parent's own fields passed as plain arguments feed the subform.
    int32_t value_size = 0, fields = 0;
    for (int32_t k = 0; params && x && k < params->count; ++k) {
      const PROP_PARAM& p = params->items[k];
      if (p.flag != 0 || p.expr != 0 || p.fld.level != 0 || p.fld.field < 1) continue;
      const int32_t field = p.fld.field - 1;
      auto it = std::find_if(x->subform_args.begin(), x->subform_args.end(),
                             [field](const SUBFORM_ARG_FIELD& a) { return a.field == field; });
      if (it == x->subform_args.end()) {
        SUBFORM_ARG_FIELD arg;
        arg.field = field;
        x->subform_args.push_back(std::move(arg));
        it = x->subform_args.end() - 1;
      }
      it->uses.emplace_back(i, ordinal);
      if (inst->spec && static_cast<size_t>(field) < inst->spec->fields.size() && inst->spec->fields[static_cast<size_t>(field)].def)
        value_size += inst->spec->fields[static_cast<size_t>(field)].def->length;
      ++fields;
    }
    if (cached && child) dv_cache_make(ctx, child, value_size, fields);
    ++ordinal;
  }
  return 0;
}
