// The view refresh of a running loop's task over its context's task tree:
// the refresh records of the task and of the tasks below it, made for one
// call from the tree, the instances' subform lists and their views, and
// the tree's selection kept while the walk moves from task to task.
#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "props/forms/dsp.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_def.h"
#include "rt/view/task_sort.h"
#include "rt/cycle/locate.h"
#include "rt/loop/dv_cache.h"
#include "rt/loop/online.h"
#include "rt/loop/view_refresh.h"
#include "rt/task/call_args.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/cycle/sql_task.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_crit.h"
#include "rt/inst/task_ext.h"
#include "rt/task/task_inst.h"
#include "rt/task/task_tree.h"
#include "rt/view/link_read.h"
#include "rt/view/propagate.h"
#include "rt/view/view_hold.h"
#include "rt/view/task_view.h"
#include "rt/inst/task_params.h"

namespace {

// One task of the walk: its refresh record and, for a subtask that runs no
// loop of its own, the loop's task made for the call.
struct NODE {
  REFRESH_TASK r;
  ONLINE_TASK own;
  RT_TASK* rt = nullptr;
  bool made = false;  // own is set up and serves r
  PROPAGATE_TASK changes;  // its fields' dependents, from its definition
};

struct WALK {
  GCTX* ctx = nullptr;
  std::deque<NODE> nodes;
};

// The walk that refresh_task_enter and the others act on (one per thread:
// a refresh runs on its context's thread).
thread_local WALK* g_walk = nullptr;

void select_task(GCTX& ctx, int32_t rt_id) {
  if (ctx.tree.select_by_id(rt_id, false)) task_tree_select_top(ctx.tree);
}

// The loop's task of a subtask from its instance, as the loop of the task
// would start it: false when it has no view to read.
bool subtask_setup(GCTX& ctx, RT_TASK& rt, const ONLINE_TASK& running, ONLINE_TASK& o) {
  select_task(ctx, rt.rt_id);
  o.ctx = &ctx;
  o.rt = &rt;
  o.exit_letter = running.exit_letter;
  o.exit_scope = running.exit_scope;
  o.mode = rt.mode ? rt.mode : 'M';
  o.rows_per_page = rt.rows_on_screen;
  if (o.rows_per_page < 1) o.rows_per_page = 1;
  o.center_screen = running.center_screen;
  o.create_in_modify = running.create_in_modify;
  if (task_inst_of(&rt) && task_inst_of(&rt)->spec)
    for (char m : {'M', 'C', 'E', 'L', 'R', 'K', 'S', 'O', 'G'})
      o.allow[static_cast<unsigned char>(m)] = mode_allowed(&ctx, ctx.tree, m);
  if (!loop_task_setup(&ctx, o) || !o.view) return false;
  // Its page, made before it may touch the actions of the running task,
  // read through its view's table sort when it has one.
  o.sort_table = rt.sorts ? task_sort_current(*rt.sorts) : nullptr;
  o.view_words_load();
  o.rows_alloc();
  o.events = running.events;
  return true;
}

// What a field change does to a node's view: an init expression evaluated
// again, a link fetched again, a record marked changed.
TASK_VIEW* changes_view(void* owner) { return static_cast<NODE*>(owner)->r.task->view; }
void changes_init_eval(void* owner, int32_t f) {
  if (TASK_VIEW* v = changes_view(owner)) v->field_init_eval(f);
}
void changes_link_fetch(void* owner, int32_t l) {
  TASK_VIEW* v = changes_view(owner);
  if (v && l >= 0 && l < static_cast<int32_t>(v->links.size())) view_link_fetch(*v, v->link_reads, l);
}
void changes_record_changed(void* owner, int32_t source) {
  TASK_VIEW* v = changes_view(owner);
  if (!v) return;
  if (source == 0) {
    if (v->main) v->main->changed = 1;
  } else if (source <= static_cast<int32_t>(v->links.size())) {
    v->links[static_cast<std::size_t>(source - 1)].changed = 1;
  }
}
// The field change propagation of a task from its definition: per field
// its recompute steps (operations of the definition: a field whose init
// expression is evaluated again, a link fetched again), the forms and
// display items whose properties read it, the item showing it and a real
// field's source.
void changes_from_def(const TASK_DEF& def, const RT_TASK& rt, NODE& n) {
  PROPAGATE_TASK& p = n.changes;
  propagate_fields_fill(def, p);
  p.has_form = rt.form && rt.form->dit_count() > 0;
  p.owner = &n;
  p.init_eval = changes_init_eval;
  p.link_fetch = changes_link_fetch;
  p.record_changed = changes_record_changed;
  n.r.propagate = &p;
}

// The first task below a main-program node stands for it.
TASK_LINK* called_task(TASK_LINK* l) {
  if (l && l->node && l->node->task && l->node->task->main_program() && l->first_child) return l->first_child;
  return l;
}

void build(WALK& w, NODE& n, const ONLINE_TASK& running, int32_t depth) {
  GCTX& ctx = *w.ctx;
  RT_TASK& rt = *n.rt;
  REFRESH_TASK& r = n.r;
  r.rt_id = rt.rt_id;
  r.app_index = rt.app_index;
  r.trans_word = rt.trans_id ? rt.trans_id : rt.inherited_trans_id;
  r.form_items = rt.form ? rt.form->dit_count() : 0;
  r.user = &n;
  r.sql = task_sql_result(&rt);
  // The records as read: set to the record the refresh reads again.
  r.writes = r.task->writes;
  r.sorts = rt.sorts;
  TASK_INST_EXT* x = task_inst_of(&rt) ? task_ext(&rt) : nullptr;
  if (x)
    for (const SUBFORM_ARG_FIELD& a : x->subform_args) {
      PARAM_COPY pc;
      pc.field = a.field;
      pc.saved = a.saved;
      pc.value = a.value;
      pc.status = a.status;
      // The ordinal counts from 1 among the subforms.
      for (const auto& u : a.uses) pc.uses.emplace_back(u.first, u.second + 1);
      r.params.push_back(std::move(pc));
    }
  TASK_LINK* link = ctx.tree.find(rt.rt_id);
  if (link && link->node && link->node->task) changes_from_def(*link->node->task, rt, n);
  r.propagate_depth = ctx.rt.propagate_depth;
  if (depth + 1 >= TASK_LEVELS_MAX) return;
  for (TASK_LINK* c = link ? link->first_child : nullptr; c; c = c->next) {
    TASK_LINK* l = called_task(c);
    RT_TASK* sub = l && l->node ? l->node->rt_task : nullptr;
    if (!sub) continue;
    NODE& s = w.nodes.emplace_back();
    s.rt = sub;
    if (!subtask_setup(ctx, *sub, running, s.own)) {
      w.nodes.pop_back();
      continue;
    }
    s.made = true;
    s.r.task = &s.own;
    if (const TASK_INST* si = task_inst_of(sub); si && si->spec) s.r.mode_expr = si->spec->mode_expr;
    for (const SUBFORM_CHILD& child : x ? x->subforms : std::vector<SUBFORM_CHILD>{})
      if (child.rt == sub) {
        s.r.subform = true;
        s.r.item = child.item;
        // A cached subform's data-view cache copies the view its loop reads.
        s.r.dv_cache = child.cached ? dv_cache_of(&ctx, sub) : nullptr;
        s.r.dv_enabled = s.r.dv_cache != nullptr;
        if (s.r.dv_cache) s.r.dv_cache->view_set(s.own.view);
      }
    r.subtasks.push_back(&s.r);
    build(w, s, running, depth + 1);
  }
}

// The saved copies go back into the instances' lists; a subtask's mode
// stays with its runtime record.
void settle(WALK& w) {
  for (NODE& n : w.nodes) {
    TASK_INST_EXT* x = task_inst_of(n.rt) ? task_ext(n.rt) : nullptr;
    if (x)
      for (const PARAM_COPY& pc : n.r.params)
        for (SUBFORM_ARG_FIELD& a : x->subform_args)
          if (a.field == pc.field) {
            a.saved = pc.saved;
            a.value = pc.value;
            a.status = pc.status;
          }
    if (n.made) {
      n.rt->mode = n.own.mode;
      TASK_VIEW* v = n.own.view;
      if (n.own.own_cache && v && v->pos_cache == n.own.own_cache.get()) v->pos_cache = nullptr;
      n.own.rows_free();
    }
  }
}

// The task tree's side of the walk: the subtask selected and its
// application on the application stack while it is refreshed; outside a
// walk over the tree, nothing.
}  // namespace

void refresh_task_enter(REFRESH_TASK& t) {
  if (!g_walk) return;
  select_task(*g_walk->ctx, t.rt_id);
  g_walk->ctx->ctl_stack().push(t.app_index);
}
void refresh_task_leave(REFRESH_TASK&, REFRESH_TASK& back) {
  if (!g_walk) return;
  CTL_STACK& apps = g_walk->ctx->ctl_stack();
  if (apps.depth() > 0) apps.pop();
  select_task(*g_walk->ctx, back.rt_id);
}

// A subform's mode letter from its mode expression, evaluated with the
// subform selected (task_enter): 0 keeps the mode when it gives none.
char refresh_mode_eval(REFRESH_TASK& t, int32_t expr) {
  GCTX* ctx = t.task->ctx;
  return ctx && g_walk ? mode_from_expr(ctx, ctx->tree, expr, 0) : 0;
}

// A subform's call arguments bound into its parameters again, as its call
// bound them: from the level it was called from (the task below it), with
// the subform selected (task_enter).
void refresh_args_bind(REFRESH_TASK& t) {
  GCTX* ctx = t.task->ctx;
  RT_TASK* rt = t.task->rt;
  if (!ctx || !g_walk || !rt || !rt->call_args || rt->call_args->count_get() < 1) return;
  params_from_args(ctx, ctx->tree, *rt, rt->caller_level);
}

// The mode a task's rules give when it cannot create: the mode its mode
// expression gives (the definition's initial mode without one) when the
// task may enter it, else the first of 'M' and 'E' it may enter, else ' '
// (the task is selected: task_enter, or the walk's own task).
char refresh_mode_instead(REFRESH_TASK& t) {
  ONLINE_TASK& o = *t.task;
  const TASK_INST* inst = task_inst_of(o.rt);
  if (o.ctx && g_walk && inst && inst->spec) {
    const char m = mode_from_expr(o.ctx, o.ctx->tree, inst->spec->mode_expr, inst->spec->default_mode);
    if (m != 'C' && o.mode_allowed(m)) return m;
  }
  for (const char m : {'M', 'E'})
    if (o.mode_allowed(m)) return m;
  return ' ';
}

// The view positioned at its start by its locate: from a null start, the
// first record that meets the task's locate values (its locate table,
// evaluated again from its limits, and its view's locate cursor for the
// main source's columns), read through the table sort the page reads. 0
// when one does or there is nothing to locate; else the locate's message,
// the view at its start.
int32_t refresh_start_locate(REFRESH_TASK& t) {
  ONLINE_TASK& o = *t.task;
  TASK_VIEW* v = o.view;
  if (!v) return 0;
  // The refresh evaluates the task's limits again: its locate table holds
  // the values its locate expressions give now.
  const TASK_INST* inst = task_inst_of(o.rt);
  if (o.ctx && inst && inst->spec) limits_compute(o.ctx, *o.rt, false, true);
  std::vector<RANGE_VAL> values;
  // A bound that is off or null does not limit: without one there is
  // nothing to locate, the view starts at its first record.
  if (!v->locate_values(o.rt ? o.rt->locate_limits : nullptr, o.rt ? o.rt->field_count : 0, values)) return 0;
  v->position.is_null = 1;
  if (v->main) v->main->position.is_null = 1;
  LOCATE_EXPR cond{v, inst && inst->spec ? inst->spec->locate_cond_expr : 0};
  const int32_t r = locate_run(*v, values, cond.expr ? locate_expr_holds : nullptr, &cond, o.sort_table,
                               ONLINE_TASK::read_trans_of, &o);
  // The scan's reads are not the page's: the rows are read again from there.
  o.pos_cache_reset();
  if (r == LOCATE_FOUND) return 0;
  v->position.is_null = 1;
  if (v->main) v->main->position.is_null = 1;
  return r;
}

// A direct-SQL task's statement text and the sorts of its view, through
// its context.
bool refresh_sql_text(REFRESH_TASK& t, SQL_TEXT& out) { return task_sql_text(t.task->ctx, t.task->rt, out); }
int32_t refresh_sort_run(REFRESH_TASK& t, TASK_SORTS& sorts) {
  return t.task->ctx && t.task->view ? task_view_sort_run(t.task->ctx, sorts, *t.task->view) : 0;
}

int32_t view_refresh_of_tree(ONLINE_TASK& t, int32_t field, int keep, int mode) {
  if (!t.ctx || !t.rt) return 0;
  GCTX& ctx = *t.ctx;
  dv_caches_prune(&ctx);
  WALK w;
  w.ctx = &ctx;
  NODE& top = w.nodes.emplace_back();
  top.rt = t.rt;
  top.r.task = &t;
  const int32_t level = ctx.tree.selected_level();
  build(w, top, t, 0);
  select_task(ctx, t.rt->rt_id);
  WALK* outer = std::exchange(g_walk, &w);
  const int32_t result = view_refresh(top.r, field, keep, mode, 0, 0);
  g_walk = outer;
  settle(w);
  task_tree_select_level(ctx.tree, level);
  return result;
}
