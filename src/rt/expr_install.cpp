#include "rt/expr_install.h"

#include "expr/exp_ctx.h"
#include "expr/exp_services.h"
#include "fm/def/stor_conv.h"
#include "props/field/fld_def.h"
#include "props/forms/dsp.h"
#include "repository/apps/app_open.h"
#include "repository/task_mode_letters.h"
#include "rt/run/gctx.h"
#include "rt/run/rt.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_expr_services.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

namespace {

// The controls of the form a chain level shows (0 without one).
int32_t form_controls(const TASK_TREE& tree, int32_t i) {
  const TASK_NODE* node = tree.node_at(i);
  const RT_TASK* rt = node ? node->rt_task : nullptr;
  return rt && rt->form ? rt->form->dit_count() : 0;
}

// A variable whose evaluation gave a null takes the value its definition
// gives a null (its null value, else blanks or zeros); its null flag stays.
// An object keeps its descriptor: its data is the caller's to release.
void var_default_fill(EXP_CTX&, EXP_VAR& var) {
  auto* f = static_cast<FIELD_RT*>(var.record);
  if (!f || !f->def || !f->value || !var.value || f->def->attribute == 'O') return;
  RT::var_default_copy(f, fld_def_value_size(f->def), static_cast<uint8_t*>(f->value));
}

// The data layer's typed comparison under the context's collation.
int value_compare(EXP_CTX&, char letter, int32_t length, const void* a, const void* b, int) {
  return attr_value_compare(letter, length, a, b, 1);
}

}  // namespace

int32_t ctrl_flat_number(GCTX* ctx, int32_t level, int32_t index) {
  GCTX* c = gctx_of(ctx);
  if (!c) return index;
  const TASK_TREE& tree = c->tree;
  const int32_t at = tree.relative_index(level);
  if (at < 0 || at >= task_tree_depth(tree)) return index;
  int32_t base = 0;
  for (int32_t i = 0; i < at; ++i) base += form_controls(tree, i);
  return base + index;
}

bool ctrl_by_flat_number(GCTX* ctx, int32_t flat, int32_t* level, int32_t* index) {
  GCTX* c = gctx_of(ctx);
  if (!c || flat < 1) return false;
  const TASK_TREE& tree = c->tree;
  const int32_t depth = task_tree_depth(tree);
  int32_t base = 0;
  for (int32_t i = 0; i < depth; ++i) {
    const int32_t n = form_controls(tree, i);
    if (flat <= base + n) {
      *level = depth - 1 - i;
      *index = flat - base;
      return true;
    }
    base += n;
  }
  return false;
}

void rt_expr_services_install() {
  EXPR_SERVICES s;
  rt_expr_services_fill(s);
  s.var_default_fill = var_default_fill;
  s.value_compare = value_compare;
  s.ctrl_flat_num = [](EXP_CTX& ctx, int32_t level, int32_t index) {
    return ctrl_flat_number(ctx.owner, level, index);
  };
  // The current application of the evaluating context, from its header.
  s.null_arithmetic = [](EXP_CTX& ctx) { return ctx.owner ? app_null_arithmetic(ctx.owner->apps) : -1; };
  // A task-mode code in the current language; a byte that is no mode code
  // stays as it is.
  s.mode_letter = [](EXP_CTX&, uint8_t code) {
    const char letter = task_mode_letter(code);
    return letter ? letter : static_cast<char>(code);
  };
  expr_services_set(s);
}
