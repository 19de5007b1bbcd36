// The runtime object's smaller duties: the application end check, the
// nesting depth, the tree dump and the emergency close, a field's initial
// value, questions about the running task and the command launch.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/hooks/flwmtr.h"
#include "base/sys/process.h"
#include "base/value/prop_value.h"
#include "repository/apps/ctl_app.h"
#include "repository/task/task_cache.h"
#include "repository/task/task_def.h"
#include "rt/run/gctx.h"
#include "rt/run/rt_command.h"
#include "rt/run/run_defs.h"
#include "rt/run/run_services.h"
#include "rt/task/field_rt.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"

namespace {

void debug_term(int line) { flwmtr_debug(nullptr, "DEBUG: %s %d RT::TERM", "rt/rt", line); }

// The task's name as the tree dump shows it.
std::string task_name(TASK_DEF* task) {
  char name[31] = {};
  if (task) run_task_name(task, name);
  name[30] = 0;
  return name;
}

}  // namespace

bool RT::end_condition_met(char letter) {
  const TASK_DEF* task = ctx_->tree.cur.task;
  if (!task || !task->hdr) return false;
  const int32_t expr = task->hdr->word(TASK_HDR::END_AT);
  if (expr <= 0) return false;
  const char when = task->hdr->end_when();
  if (letter != 'I' && when != 'I' && when != letter) return false;
  return ctx_->evaluator.eval_yes_no(-expr) != 0;
}

int32_t RT::app_end_check(int32_t flag) {
  GCTX& c = *ctx_;
  TASK_TREE& tree = c.tree;
  if (!at_main_program_level()) return 0;
  if (!flag && !tree.app_word_isset(c.ctl_stack().top(), 1)) return 0;
  RT_TASK* rt = tree.cur.rt;
  bool end = (rt && rt->end_met) || end_condition_override != 0 || outside_exit() || end_condition_met('I');
  if (end && rt) rt->end_met = 1;
  int32_t result = 0;
  const bool held = c.events.held_active();
  if (end || held) {
    if (end) c.events.action_post(start_mode_ == 0 ? 24 : 25);
    if (held) {
      EVENT_REC copy{};
      c.events.held_event_get(copy);
      c.events.held_drop();
      c.events.post_to_front();
      c.events.event_post(copy, 0, false, 0);
      c.events.post_to_end();
    }
    if (!flag || end) {
      debug_term(1080);
      result = 1;
    }
  }
  if (exit_letter == EXIT_LEAVE_HANDLER) {
    if (flag) {
      debug_term(1095);
      return 1;
    }
    exit_letter = 0;
  }
  return result;
}

namespace {

// The caller-chain walk's count read from the tree as it stands, for a tree
// whose selection is its current link at the top of a chain laid as the
// links say (each level's node the chain's link at that level) and whose
// walk goes from each record to a caller on that chain above it: the walk
// that selects each caller in turn then counts the same and leaves the tree
// as it found it. False (nothing read) for any other tree or walk.
bool nesting_depth_in_place(const TASK_TREE& tree, int32_t* count) {
  const int32_t depth = tree.depth();
  TASK_LINK* at = tree.current();
  if (!at || depth < 1 || depth > TASK_LEVELS_MAX || tree.selected_level() != depth) return false;
  int32_t n = depth;
  for (const TASK_LINK* l = at; l; l = l->parent) {
    --n;
    if (n < 0 || l->level != n || tree.level_node(n) != l->node || !l->node) return false;
  }
  const TASK_NODE& top = *at->node;
  const TASK_CURRENT& cur = tree.cur;
  if (n != 0 || cur.task != top.task || cur.rt != top.rt_task || cur.ctrls != top.ctrls ||
      cur.header != (top.task ? top.task->hdr : nullptr))
    return false;
  const RT_TASK* rec = at->node->rt_task;
  // A linked instance counts from the record it is linked to.
  if (rec && rec->linked && rec->linked_rec) return false;
  int32_t counted = 0;
  for (int32_t level = depth; level > 1; level = at->level + 1) {
    if (!run_main_program(at->node->task)) ++counted;
    const int32_t caller = rec ? rec->parent_id : 0;
    if (caller == 0) break;
    TASK_LINK* found = tree.find(caller);
    if (!found) break;
    TASK_LINK* up = at->parent;
    while (up && up != found) up = up->parent;
    if (!up) return false;
    at = found;
    rec = at->node->rt_task;
  }
  *count = counted;
  return true;
}

}  // namespace

int32_t RT::nesting_depth() {
  TASK_TREE& tree = ctx_->tree;
  if (int32_t in_place = 0; nesting_depth_in_place(tree, &in_place)) return in_place;
  const int32_t kept_depth = task_tree_depth(tree);
  if (kept_depth < 1) return 0;
  RT_TASK* kept_rec = tree.rt_task_at(kept_depth - 1);
  const int32_t kept_id = tree.cur.rt ? tree.cur.rt->rt_id : 0;
  TASK_LINK* kept_pos = tree.current();
  const int32_t kept_selected = tree.selected_level();

  int32_t count = 0;
  RT_TASK* rec = tree.cur.rt;
  // A linked instance counts from the record it is linked to.
  if (rec && rec->linked && rec->linked_rec && tree.select_by_id(rec->linked_rec->rt_id, false)) {
    task_tree_select_top(tree);
    rec = tree.cur.rt;
  }
  for (int32_t guard = 0; task_tree_depth(tree) > 1 && guard <= TASK_LEVELS_MAX * 2; ++guard) {
    if (!at_main_program_level()) ++count;
    const int32_t caller = rec ? rec->parent_id : 0;
    if (caller == 0 || !tree.select_by_id(caller, false)) break;
    task_tree_select_top(tree);
    rec = tree.cur.rt;
  }
  // Back to the selection of the start.
  if (kept_rec && kept_rec->rt_id != kept_id && tree.select_by_id(kept_id, false)) {
    task_tree_select_level(tree, kept_depth);
  } else if (kept_pos) {
    tree.levels_rebuild(kept_pos);
    task_tree_select_level(tree, kept_selected);
  } else {
    task_tree_select_level(tree, kept_selected);
  }
  return count;
}

void RT::tree_dump(GCTX* ctx) {
  GCTX* c = gctx_of(ctx);
  if (!c) return;
  TASK_TREE& tree = c->tree;
  if (tree.root()) {
    std::string path;
    for (int32_t l = 1; l <= std::min(task_tree_depth(tree), 59); ++l) {
      if (!path.empty()) path += '/';
      path += task_name(tree.task_at(l - 1));
    }
    flwmtr_msg(nullptr, "Execution Path: %s", path.c_str());
    run_server_services().exec_path_set(c, path.c_str());
  }
  // Depth first from the root: first child, then the next sibling, climbing
  // back through the parents.
  for (TASK_LINK* l = tree.root(); l;) {
    const RT_TASK* rt = l->node ? l->node->rt_task : nullptr;
    const RT_TASK* parent = l->parent && l->parent->node ? l->parent->node->rt_task : nullptr;
    const std::string name = task_name(l->node ? l->node->task : nullptr);
    if (parent && parent->rt_id > 0)
      flwmtr_msg(nullptr, " %s %s, %s %ld, %s %ld", "Task Name:", name.c_str(), "Tag:", static_cast<long>(rt ? rt->rt_id : 0),
                 "Parent Tag:", static_cast<long>(parent->rt_id));
    else
      flwmtr_msg(nullptr, " %s %s, %s %ld", "Task Name:", name.c_str(), "Tag:", static_cast<long>(rt ? rt->rt_id : 0));
    if (l->first_child) {
      l = l->first_child;
      continue;
    }
    while (l && !l->next) l = l->parent;
    if (l) l = l->next;
  }
  flwmtr_msg(nullptr, "End Task Tree");
}

void RT::emergency_levels_release() {
  TASK_TREE& tree = ctx_->tree;
  // The deepest link first (the emergency close left the levels it walked
  // off the current chain, under the root).
  const int32_t bound = TASK_LEVELS_MAX * 4;
  for (int32_t n = 0; tree.root() && n < bound; ++n) {
    TASK_LINK* link = tree.root();
    while (link->last_child) link = link->last_child;
    if (link == tree.root()) break;
    tree.levels_rebuild(link);
    task_tree_select_level(tree, link->level + 1);
    if (tree.cur.task) {
      tree.rt_task_set(link->level + 1, nullptr);  // gone with the instance list
      task_cache_pop(ctx_->ctl_stack());
    }
    // A level without a definition (an application's root), or one its
    // pop kept, leaves the tree as it stands.
    if (tree.current() == link) tree.pop(false);
  }
  if (tree.root()) {
    tree.levels_rebuild(tree.root());
    task_tree_select_level(tree, 1);
  }
  tree.cur.rt = nullptr;
}

void RT::var_value_get(FIELD_RT* field, int32_t length) {
  if (!field || !field->def) return;
  if (field->null_flag) *field->null_flag = field->def->default_null ? 1 : 0;
  var_default_copy(field, length, static_cast<uint8_t*>(field->value));
}

void RT::var_default_copy(const FIELD_RT* field, int32_t length, uint8_t* out) {
  if (!field || !field->def || !out || length <= 0) return;
  const FLD_DEF& d = *field->def;
  if (d.attribute == 'O') {
    std::memset(out, 0, std::min<int32_t>(length, static_cast<int32_t>(sizeof(void*))));
    return;
  }
  const bool null = field->null_flag && *field->null_flag;
  const PROP_VALUE* src = nullptr;
  if (null) {
    const PROP_VALUE* v = d.null_value;
    const bool empty = !v || v->kind == PROP_VALUE_NONE || (v->kind == PROP_VALUE_TEXT && (!v->value.text || !*v->value.text));
    if (!empty) src = v;
  } else {
    src = d.default_value;
    if (src && src->kind == PROP_VALUE_NONE) src = nullptr;
  }
  switch (d.attribute) {
    case 'A':
    case 'M': {
      std::memset(out, ' ', static_cast<size_t>(length));
      if (src && src->kind == PROP_VALUE_TEXT && src->value.text) {
        const size_t n = strnlen(src->value.text, static_cast<size_t>(length));
        std::memcpy(out, src->value.text, n);
      }
      return;
    }
    case 'B':
      out[0] = src && src->kind == PROP_VALUE_LOGICAL && src->value.truth ? 1 : 0;
      return;
    default: {
      NUM_TYPE num{};
      if (src && src->kind == PROP_VALUE_NUMBER) {
        num = src->value.number;
      } else {
        num.b[0] = 0xFF;  // the empty number: the integer 0
      }
      std::memcpy(out, num.b, std::min<size_t>(sizeof num.b, static_cast<size_t>(length)));
      return;
    }
  }
}

int32_t RT::caller_is_online() {
  TASK_TREE& tree = ctx_->tree;
  const int32_t below = task_stack_below_depth(tree);
  if (below < 1) return 0;
  const TASK_DEF* task = tree.task_at(below - 1);
  return task && run_task_kind(task) == 'O' ? 1 : 0;
}

DSRC_DEF* RT::main_source() {
  RT_TASK* rt = ctx_->tree.cur.rt;
  return rt ? rt->main_dsrc : nullptr;
}

int32_t rt_command_run(GCTX* ctx, const char* command, char wait, int32_t show, int32_t* out) {
  (void)ctx;
  (void)show;  // no window to show it in: the program gets the standard streams only
  // No working directory is given: the program starts in the process's
  // own, which is never changed (the threads of a server share it).
  int32_t code = 0;
  const int32_t r = process_start(command ? command : "", nullptr, nullptr, nullptr, &code, wait == 'Y' ? 1 : 0);
  if (out) *out = code;
  return r;
}
