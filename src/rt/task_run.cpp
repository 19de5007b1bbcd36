// RT::task_run: the run of the task the call placed at the current level,
// by the task's kind.
#include "base/hooks/flwmtr.h"
#include "base/hooks/prof.h"
#include "repository/task/task_def.h"
#include "rt/cycle/record_cycle.h"
#include "rt/dispatch/event_callback.h"
#include "rt/event/event_services.h"
#include "rt/loop/online.h"
#include "rt/ops/op_loop.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/run/run_services.h"
#include "rt/run_table.h"
#include "rt/sort_install.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_forms.h"
#include "rt/task/task_inst.h"
#include "settings/env_context.h"

namespace {

// The actions enabled for every running task.
constexpr uint16_t RUN_ACTIONS[] = {14,  156, 62,  63,  64,  65,  66,  67,  68,  69,  70,
                                    71,  72,  74,  267, 325, 303, 304, 377, 393, 0};
// The mode actions, disabled for a task called below level 1.
constexpr uint16_t CALLED_MODE_ACTIONS[] = {30, 31, 32, 122, 165, 123, 124, 125, 126, 160, 0};
constexpr uint16_t TREE_ACTION = 381;
constexpr uint32_t EVFLAG_ONE_ROW = 1;
constexpr uint32_t EVFLAG_TREE = 0x1000;

void close_events(int flags) {
  if (flwmtr_active()) flwmtr_event(nullptr, flwmtr_word(2, flags), nullptr);
}

// The profiler's end row of the task the run began at start_tick.
void prof_end_row(int32_t level_given, int32_t program, COMP_REF ref, int64_t start_tick) {
  if (prof_on()) prof_task_row(0, level_given, program, ref.obj, static_cast<int>(prof_ticks() - start_tick));
}

// The form the task instance shows has a tree control.
bool tree_form_shown(const RT_TASK* rt) {
  const TASK_INST* inst = task_inst_of(rt);
  if (!inst || inst->form < 1 || inst->form > static_cast<int32_t>(inst->spec->forms.size())) return false;
  return inst->spec->forms[static_cast<std::size_t>(inst->form - 1)].tree_form;
}

bool main_program_link(const TASK_LINK* l) { return l && l->node && l->node->task && l->node->task->main_program(); }

// The index of the link's runtime task in the parent's open subtasks; -1.
int32_t open_index(const RT_TASK& parent, const TASK_LINK* l) {
  const RT_TASK* rt = l && l->node ? l->node->rt_task : nullptr;
  for (int32_t i = 0; rt && i < parent.sub_count; ++i)
    if (parent.sub_rts[i] == rt) return i;
  return -1;
}

// Where the current task goes among its parent's open subtasks: right after
// the nearest task before it in the tree that the list holds (its earlier
// siblings, a main program entered through its last child, and past the
// first sibling a main-program parent's earlier siblings); -1 when none.
int32_t subtask_insert_pos(const TASK_TREE& tree, const RT_TASK& parent) {
  for (const TASK_LINK* at = tree.current(); at; at = at->parent) {
    for (const TASK_LINK* p = at->prev; p; p = p->prev) {
      const TASK_LINK* q = main_program_link(p) && p->last_child ? p->last_child : p;
      const int32_t i = open_index(parent, q);
      if (i >= 0) return i + 1;
    }
    if (!main_program_link(at->parent)) break;
  }
  return -1;
}

}  // namespace

int32_t RT::task_run(COMP_REF ref, int32_t program, const EVENT_REC* saved_event, int32_t mode_announce_flag,
                     int32_t level_given, int64_t start_tick, int32_t level, int32_t mode, int32_t call_kind,
                     int32_t entry) {
  (void)mode_announce_flag;
  GCTX& c = *ctx_;
  TASK_TREE& tree = c.tree;
  EVENT_CTX& ev = c.events;
  const bool background = env_globals().background_mode != 0;
  const uint8_t kept_pass = record_pass;
  int32_t result = 0;

  // 1-6: initialisation and the run's preparation.
  if (mode >= CALL_REENTER && mode <= CALL_REENTER_EVENT) {
    ev.level_push(RUN_ACTIONS);
  } else if (mode == CALL_RUN || mode == CALL_RESIDENT) {
    if (!rt_task_init(ctx_, level, call_kind, entry)) {
      prof_time_mark(PROF_TASK_OPEN, 0);
      prof_end_row(level_given, program, ref, start_tick);
      return TASK_CALL_FAILED;
    }
    if (flwmtr_active()) flwmtr_event(nullptr, flwmtr_word(1, FLWMTR_END), nullptr);
    prof_time_mark(PROF_TASK_OPEN, 0);
    TASK_DEF* task = tree.cur.task;
    const char kind = run_task_kind(task);
    const int32_t interactive = task ? run_interactive_word(ctx_, task) : 1;
    if ((kind == 'O' && (background || interactive == 0)) || (kind == 'R' && interactive == 0)) {
      prof_time_mark(PROF_TASK_CLOSE, 1);
      close_events(FLWMTR_START);
      rt_task_close(ctx_, 0, level, call_kind, entry);
      close_events(FLWMTR_END);
      prof_time_mark(PROF_TASK_CLOSE, 0);
      prof_end_row(level_given, program, ref, start_tick);
      exit_mode_settle(0);
      if (level == 0 && !c.is_app_server()) run_notify_stat_set(3);
      return TASK_CALL_FAILED;
    }
    if (!level_given && task_tree_depth(tree) > 1) ev.actions_disable(CALLED_MODE_ACTIONS);
    RT_TASK* rt = tree.cur.rt;
    if (rt) {
      rt->comp_index = ref.comp;
      rt->kind = kind;
    }
    ev.level_push(RUN_ACTIONS);
    if (rt) rt->action_level = ev.level_select(0);
    if (tree_form_shown(rt)) {
      ev.action_enable(TREE_ACTION, true);
      ev.flags_set(EVFLAG_TREE, true);
    } else {
      // The rows per page: the rows the task's form shows.
      ev.flags_set(EVFLAG_ONE_ROW, !rt || rt->rows_on_screen <= 1);
    }
    fm_option_word = task ? run_option_yes(ctx_, task) : 0;
    if (rt) rt->fm_option_word = fm_option_word;
    c.fm.fm_opts_push(fm_option_word ? 'A' : 'a', kind == 'O' ? 'O' : 'o');
    if (rt) rt->running = 1;
    // The timers of the open tasks' timer handlers run while the task does.
    timers_start(ctx_, task);
  }

  // 7: the running mark of a main program's application.
  const bool main_level = at_main_program_level();
  if (main_level && saved_word_ == 0) {
    const int32_t app = c.ctl_stack().top();
    tree.app_word_set(app, 3, 1);
  }

  // 8: the loop by kind.
  TASK_DEF* task = tree.cur.task;
  const char kind = run_task_kind(task);
  const RUN_WINDOW_SERVICES& ws = run_window_services();
  const int32_t menu = ws.menu_state_set ? ws.menu_state_set(ctx_, kind == 'O' ? 0 : 1) : 0;
  if (kind == 'O') {
    online_loop_run(ctx_);
  } else if (kind == 'B' && !(main_level && saved_word_ != 0)) {
    record_cycle_run(ctx_);
  } else {
    const RUN_BROWSER_SERVICES& bs = run_browser_services();
    result = bs.task_stage ? bs.task_stage(ctx_, mode) : TASK_CALL_END;
    if (result == TASK_CALL_OPEN && mode != CALL_RESIDENT) mode = CALL_REENTER;
  }
  if (ws.menu_state_set) ws.menu_state_set(ctx_, menu);

  // 9: by the (possibly changed) mode.
  if (mode == CALL_IN_PLACE || mode == CALL_IN_PLACE2) return result;
  if (mode == CALL_RESIDENT) {
    int32_t parent_level = task_stack_below_depth(tree);
    if (parent_level < 1) parent_level = 1;
    RT_TASK* parent = tree.rt_task_at(parent_level - 1);
    if ((result == 0 || result == TASK_CALL_OPEN) && parent && parent != tree.cur.rt) {
      int32_t at = subtask_insert_pos(tree, *parent);
      if (at < 0) at = 0;
      if (at > parent->sub_count) at = parent->sub_count;
      auto** tasks = new TASK_DEF*[static_cast<size_t>(parent->sub_count) + 1];
      auto** rts = new RT_TASK*[static_cast<size_t>(parent->sub_count) + 1];
      for (int32_t i = 0, j = 0; i <= parent->sub_count; ++i) {
        if (i == at) {
          tasks[i] = tree.cur.task;
          rts[i] = tree.cur.rt;
          continue;
        }
        tasks[i] = parent->sub_tasks[j];
        rts[i] = parent->sub_rts[j];
        ++j;
      }
      delete[] parent->sub_tasks;
      delete[] parent->sub_rts;
      parent->sub_tasks = tasks;
      parent->sub_rts = rts;
      ++parent->sub_count;
    }
  }
  if (mode == CALL_RESIDENT || mode == CALL_REENTER || mode == CALL_REENTER_EVENT) {
    ev.level_pop();
    record_pass = kept_pass;
    task_tree_select_level(tree, task_tree_depth(tree) - 1);
    return result;
  }

  // 10: the task ends (modes 0, 5 and 6).
  c.fm.fm_opts_pop();
  record_pass = kept_pass;
  fm_option_word = c.fm.fm_opts_test('A');
  ev.level_pop();
  if (mode == CALL_RUN && tree_form_shown(tree.cur.rt)) ev.action_disable(TREE_ACTION);
  if (caller_is_online() && event_window_services().menu_refresh) event_window_services().menu_refresh(ctx_);
  task_sorts_release(tree.cur.rt);
  RT_TASK* rt = tree.cur.rt;
  const uint8_t kept_announce = rt ? rt->mode_announce : 0;
  const int32_t kept_exit = rt ? rt->exit_mode_word : 0;
  if (!main_level) {
    timers_stop(ctx_, task);
    close_events(FLWMTR_START);
    prof_time_mark(PROF_TASK_CLOSE, 1);
    rt_task_close(ctx_, 0, level, call_kind, entry);
    close_events(FLWMTR_END);
    prof_time_mark(PROF_TASK_CLOSE, 0);
    prof_end_row(level_given, program, ref, start_tick);
    // The callers' timers go on.
    if (task_tree_depth(tree) > 0) timers_start(ctx_, nullptr);
  }
  if (!level_given) {
    // The mode of the task that became current (re-announced while the
    // runtime's flag is set), else the blank mode; its mode actions.
    if (kept_announce) mode_msg_show(ctx_, mode_announce != 0 && tree.cur.rt ? tree.cur.rt->mode : ' ');
    if (task_tree_depth(tree) > 0) mode_actions_refresh(ctx_, tree);
  }
  if (mode == CALL_RUN && saved_event) c.events.current = *saved_event;
  exit_mode_settle(kept_exit);
  if (level == 0 && !c.is_app_server()) run_notify_stat_set(3);
  if (level == 1 && env_globals().activate_requests_server == 'Y')
    c.msgs.show(c.is_app_server() ? 2204 : 2203, 0, nullptr, 0, 0, 0, 0);
  return result;
}
