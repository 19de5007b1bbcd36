#include "rt/expr_install.h"

#include <cstring>

#include "expr/exp_ctx.h"
#include "expr/exp_query.h"
#include "expr/exp_services.h"
#include "fm/def/oprec.h"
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
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "rt/view/var_reads.h"
#include "rt/view/view_hold.h"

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

// The node of the task `level` levels up the active chain; null off it.
const TASK_NODE* chain_node(const TASK_TREE& tree, int32_t level) {
  const int32_t at = tree.relative_index(level);
  return at >= 0 && at < task_tree_depth(tree) ? tree.node_at(at) : nullptr;
}

// The length of a name of a fixed field, trailing blanks cut.
int32_t name_length(const char* name, std::size_t room) {
  std::size_t n = name ? strnlen(name, room) : 0;
  while (n > 0 && name[n - 1] == ' ') --n;
  return static_cast<int32_t>(n);
}

// The query-text mode's entries of the running task.
void expr_query_fill() {
  EXPR_QUERY_RT_SERVICES q;
  q.gateway_kind = [](EXP_CTX& ctx) {
    GCTX* c = gctx_of(ctx.owner);
    return c ? query_gateway_kind(c->tree, 0) : 0;
  };
  q.column = [](EXP_CTX& ctx, int32_t level, int32_t index, EXP_QUERY_COLUMN* out) {
    GCTX* c = gctx_of(ctx.owner);
    return c && query_column(c->tree, level, index, out);
  };
  // A failed translation aborts the running task.
  q.exit_code_set = [](EXP_CTX& ctx, char code) {
    GCTX* c = gctx_of(ctx.owner);
    if (c && c->tree.cur.rt) c->rt.exit_code_set(0, 0, static_cast<uint8_t>(code));
  };
  expr_query_rt_services_set(q);
}

}  // namespace

int32_t query_gateway_kind(const TASK_TREE& tree, int32_t level) {
  const TASK_NODE* node = chain_node(tree, level);
  const TASK_INST* inst = node ? task_inst_of(node->rt_task) : nullptr;
  const TASK_SPEC* spec = inst ? inst->spec : nullptr;
  if (!spec || spec->main_ref.obj == 0 || spec->sources.empty()) return 0;
  // Once the main file is open its definition holds the DBMS its database
  // resolved to; the source's copy is the definition's at the task's load.
  const auto* open = inst->files.empty() ? nullptr : static_cast<const FM_OPEN_FILE*>(inst->files[0].handle);
  return open && open->def && open->def->dbms ? open->def->dbms : spec->sources.front().dbms;
}

bool query_column(const TASK_TREE& tree, int32_t level, int32_t index, EXP_QUERY_COLUMN* out) {
  const TASK_NODE* node = chain_node(tree, level);
  const TASK_INST* inst = node ? task_inst_of(node->rt_task) : nullptr;
  const TASK_SPEC* spec = inst ? inst->spec : nullptr;
  if (!out || !spec || index < 1 || static_cast<std::size_t>(index) > spec->fields.size()) return false;
  *out = EXP_QUERY_COLUMN{};
  const TASK_SPEC_FIELD& f = spec->fields[static_cast<std::size_t>(index - 1)];
  if (f.def) {
    out->var_name = f.def->name;
    out->var_name_len = name_length(f.def->name, sizeof f.def->name);
  }
  if (f.kind != 'R' || !f.def) return true;
  // The source: the main one, or that of the field's link.
  std::size_t source = 0;
  if (f.link > 0) {
    if (static_cast<std::size_t>(f.link) > spec->links.size()) return true;
    source = static_cast<std::size_t>(std::max(spec->links[static_cast<std::size_t>(f.link - 1)].source, 0));
  }
  if (source >= spec->sources.size()) return true;
  out->is_column = true;
  out->field = f.def;
  out->data_source = const_cast<TASK_SPEC_SOURCE*>(&spec->sources[source]);
  const char* db = f.def->db_column_name();
  out->db_name = db ? db : "";
  out->db_name_len = name_length(out->db_name, std::strlen(out->db_name));
  // A joined view reads its members under their aliases.
  const TASK_VIEW* view = task_view_of(node->rt_task);
  if (view && view->join_count > 0 && index <= view->field_count()) {
    thread_local char alias[4];
    const int32_t n = view->join_alias(alias, index - 1, 2);
    if (n >= 2) {
      out->alias = alias;
      out->alias_len = n - 1;
      out->alias_separator = alias[n - 1];
    }
  }
  return true;
}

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
  var_reads_fill(s);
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
  expr_query_fill();
}
