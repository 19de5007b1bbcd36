// The control, table-row, marking and tree functions: CurRow, MMClear,
// MMCount, MMCurr, LastPark, CLeft, CTop, CLeftMDI, CTopMDI, CWidth,
// CHeight, TreeLevel, TreeValue and TreeNodeGoto.
//
// A task's page and marks are read from the online loop that runs it on
// the calling thread (the innermost loop, if it runs that task); a
// task whose loop is not the innermost one answers from its runtime record
// alone (its stored row), as a task without a window does.
#include "builtins/task/ctrl_funcs.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "builtins/frame.h"
#include "expr/func_tab.h"
#include "props/field/fld_def.h"
#include "repository/task/task_def.h"
#include "rt/loop/online.h"
#include "rt/loop/tree_node.h"
#include "rt/run/gctx.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_inst.h"

namespace {

CTRL_BUILTIN_SERVICES g_services;

enum : int {
  OP_CLEFT = 244,
  OP_CHEIGHT = 249,
  OP_LASTPARK = 264,
  OP_CURROW = 272,
  OP_MMCOUNT = 278,
  OP_MMCURR = 279,
  OP_MMCLEAR = 342,
  OP_TREELEVEL = 378,
  OP_TREEVALUE = 379,
  OP_TREENODEGOTO = 457,
};

// The task n generations up (a negative n reaches none).
RT_TASK* task_at(EXP_CTX& ctx, int32_t n, TASK_DEF** def = nullptr) {
  TASK_DEF* t = nullptr;
  RT_TASK* r = nullptr;
  if (n >= 0) ctx.task_by_generation(n, &t, &r);
  if (def) *def = r ? t : nullptr;
  return r;
}

// The online loop running task rt on this thread; null when none does.
ONLINE_TASK* loop_of(const RT_TASK* rt) {
  ONLINE_TASK* t = loop_current();
  return t && rt && t->rt == rt ? t : nullptr;
}

// ---- the page ----

// The task's shown form has a table.
bool form_has_table(const RT_TASK* rt) {
  const TASK_INST* inst = task_inst_of(rt);
  if (!inst || !inst->spec) return false;
  const std::vector<TASK_SPEC_FORM>& forms = inst->spec->forms;
  const int32_t form = inst->shown_form > 0 ? inst->shown_form : inst->form;
  return form >= 1 && static_cast<std::size_t>(form) <= forms.size() && forms[static_cast<std::size_t>(form - 1)].table;
}

// CurRow(generation): the current row of the table's page, counted from
// the first row shown; with none, the task's stored row.
void body_currow(EXP_CTX& ctx, int32_t) {
  RT_TASK* rt = task_at(ctx, builtin_arg_int(ctx, 1));
  int32_t row = 0;
  if (rt && form_has_table(rt)) {
    const ONLINE_TASK* t = loop_of(rt);
    if (t && t->rows_shown > 0 && t->cur_row >= 1) row = t->cur_row;
    if (row == 0) row = rt->table_counter;
  }
  ctx.ret_int(row);
}

// ---- marked rows ----

// The marks of a task: the batch of a replay (its count while it runs, its
// next entry, the count it finished with) and the rows its table control
// shows marked.
struct MARKS {
  int32_t stored = 0;    // entries taken for a running replay
  int32_t index = 0;     // the entry being replayed (1-based), or the finished count
  int32_t finished = 0;  // the count of a replay that has just finished
  int32_t window = 0;    // rows marked in the table control
};

MARKS marks_of(ONLINE_TASK* t) {
  MARKS m;
  if (!t) return m;
  const int32_t n = static_cast<int32_t>(t->marks.entries.size());
  if (t->marks.running) m.stored = n;
  if (t->marks.finished) m.finished = n;
  if (t->marks.running || t->marks.finished) m.index = t->marks.index;
  if (loop_window_services().marks_list) {
    std::vector<VAL_BUF> keys;
    loop_window_services().marks_list(*t, &keys);
    m.window = static_cast<int32_t>(keys.size());
    for (VAL_BUF& k : keys) VAL_BUF::free(&k);
  }
  return m;
}

bool is_online(const TASK_DEF* def) { return def && def->kind() == 'O'; }

void body_mmcount(EXP_CTX& ctx, int32_t) {
  TASK_DEF* def = nullptr;
  RT_TASK* rt = task_at(ctx, builtin_arg_int(ctx, 1), &def);
  int32_t n = 0;
  if (rt && is_online(def)) {
    const MARKS m = marks_of(loop_of(rt));
    n = m.stored ? m.stored : m.window ? m.window : m.finished;
  }
  ctx.ret_int(n);
}

void body_mmcurr(EXP_CTX& ctx, int32_t) {
  RT_TASK* rt = task_at(ctx, builtin_arg_int(ctx, 1));
  const MARKS m = marks_of(loop_of(rt));
  ctx.ret_int(m.index ? m.index : m.stored);
}

// MMClear: the current task's marks cleared; whether there were any.
void body_mmclear(EXP_CTX& ctx, int32_t) {
  RT_TASK* rt = ctx.owner ? ctx.owner->tree.cur.rt : nullptr;
  if (!rt) {
    ctx.ret_logical(false);
    return;
  }
  rt->marks_cleared = 1;
  ONLINE_TASK* t = loop_of(rt);
  const MARKS m = marks_of(t);
  const bool had = m.stored ? true : m.window > 0;
  if (t && loop_window_services().marks_clear) loop_window_services().marks_clear(*t);
  ctx.ret_logical(had);
}

// ---- controls ----

void body_lastpark(EXP_CTX& ctx, int32_t) {
  RT_TASK* rt = task_at(ctx, builtin_arg_int(ctx, 1));
  const std::string name = rt && g_services.last_park ? g_services.last_park(ctx, rt) : std::string();
  ctx.ret_alpha(name.data(), static_cast<int32_t>(name.size()));
}

// CLeft ... CHeight (control name, generation), by opcode.
void geometry(EXP_CTX& ctx, int32_t opcode) {
  RT_TASK* rt = task_at(ctx, builtin_arg_int(ctx, 2));
  const std::string name = builtin_trimmed(builtin_arg_string(ctx, 1));
  int32_t value = 0;
  if (!rt || !g_services.ctrl_geometry || !g_services.ctrl_geometry(ctx, rt, opcode, name, &value)) value = 0;
  ctx.ret_int(value);
}
template <int OPCODE>
void body_geometry(EXP_CTX& ctx, int32_t) {
  geometry(ctx, OPCODE);
}

// ---- the tree ----

// The loop running the current task on this thread: its tree form.
ONLINE_TASK* current_loop(EXP_CTX& ctx) { return loop_of(ctx.owner ? ctx.owner->tree.cur.rt : nullptr); }

void body_treelevel(EXP_CTX& ctx, int32_t) {
  const int32_t level = tree_level(current_loop(ctx));
  ctx.ret_int(level > 0 ? level : 0);
}

// A cell holding a tree value of the variable's type (the bytes stay the
// tree's: a text is borrowed).
void cell_of_value(EXP_CELL& c, const FLD_DEF& f, const uint8_t* value, int is_null) {
  std::memset(&c, 0, sizeof c);
  c.storage = CELL_PLAIN;
  c.is_null = is_null ? 1 : 0;
  const char cls = exp_type_class(f.attribute);
  if (cls == 'B') {
    c.type = 'B';
    exp_num_set_logical(c.num(), value ? value[0] : 0);
  } else if (cls == 'N') {
    c.type = 'N';
    if (value) std::memcpy(c.num().b, value, NUM_SIZE);
    else exp_num_set_int(c.num(), 0);
  } else {
    c.type = 'A';
    c.storage = CELL_BORROWED;
    c.data = const_cast<uint8_t*>(value);
    c.length = value ? fld_def_value_size(&f) : 0;
  }
}

// TreeValue(levels up): the tree variable's value that many levels above
// the current node, of the variable's type.
void body_treevalue(EXP_CTX& ctx, int32_t) {
  ONLINE_TASK* t = current_loop(ctx);
  const FLD_DEF* f = tree_value_field(t);
  if (!f) {
    builtin_ret_typed_null(ctx, ctx.expected_type());
    return;
  }
  const uint8_t* value = nullptr;
  int is_null = 0;
  const int32_t levels = builtin_arg_int(ctx, 1);
  if (levels < 0 || !tree_value(t, levels, &value, &is_null)) {
    builtin_ret_typed_null(ctx, f->attribute);
    return;
  }
  if (is_null || !value) {
    builtin_ret_typed_null(ctx, f->attribute);
    return;
  }
  const char cls = exp_type_class(f->attribute);
  if (cls == 'B') {
    ctx.ret_logical(value[0] != 0);
  } else if (cls == 'N') {
    EXP_CELL& c = *ctx.cur_cell;
    c.type = f->attribute == 'D' || f->attribute == 'T' ? f->attribute : 'N';
    std::memcpy(c.num().b, value, NUM_SIZE);
  } else {
    ctx.ret_alpha(reinterpret_cast<const char*>(value), fld_def_value_size(f));
  }
}

// TreeNodeGoto(value): the first node whose value equals the argument
// (compared as values are ordered) becomes current.
void body_treenodegoto(EXP_CTX& ctx, int32_t) {
  ONLINE_TASK* t = current_loop(ctx);
  const FLD_DEF* f = tree_value_field(t);
  EXP_CELL& arg = builtin_arg(ctx, 1);
  if (arg.is_null) builtin_null_consumed(ctx);
  if (!f) {
    ctx.ret_logical(false);
    return;
  }
  const int32_t nulls = ctx.null_count;
  const bool found = tree_node_goto(t, [&](const uint8_t* value, int is_null) {
    EXP_CELL c;
    cell_of_value(c, *f, value, is_null);
    if (c.is_null || arg.is_null) return c.is_null && arg.is_null;
    return ctx.cmp_values(arg, c, 1) == 0;
  });
  ctx.null_count = nulls;
  ctx.ret_logical(found);
}

}  // namespace

CTRL_BUILTIN_SERVICES ctrl_builtin_services_set(const CTRL_BUILTIN_SERVICES& services) {
  return std::exchange(g_services, services);
}

const CTRL_BUILTIN_SERVICES& ctrl_builtin_services() { return g_services; }

void builtins_ctrl_register() {
  func_body_set(OP_CURROW, body_currow);
  func_body_set(OP_MMCOUNT, body_mmcount);
  func_body_set(OP_MMCURR, body_mmcurr);
  func_body_set(OP_MMCLEAR, body_mmclear);
  func_body_set(OP_LASTPARK, body_lastpark);
  func_body_set(OP_CLEFT, body_geometry<OP_CLEFT>);
  func_body_set(OP_CLEFT + 1, body_geometry<OP_CLEFT + 1>);
  func_body_set(OP_CLEFT + 2, body_geometry<OP_CLEFT + 2>);
  func_body_set(OP_CLEFT + 3, body_geometry<OP_CLEFT + 3>);
  func_body_set(OP_CLEFT + 4, body_geometry<OP_CLEFT + 4>);
  func_body_set(OP_CHEIGHT, body_geometry<OP_CHEIGHT>);
  func_body_set(OP_TREELEVEL, body_treelevel);
  func_body_set(OP_TREEVALUE, body_treevalue);
  func_body_set(OP_TREENODEGOTO, body_treenodegoto);
}
