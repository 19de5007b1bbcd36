// RT::task_call: the one entry through which a task or a program starts,
// resumes or re-enters in a context.
#include <cstring>
#include <optional>

#include "base/hooks/flwmtr.h"
#include "base/hooks/prof.h"
#include "base/text/local_lib.h"
#include "repository/apps/ctl_app.h"
#include "rt/task/call_args.h"
#include "rt/run/gctx.h"
#include "rt/run/run_defs.h"
#include "rt/dispatch/dispatch_install.h"
#include "rt/dispatch/handler_run.h"
#include "rt/run/run_services.h"
#include "rt/run_table.h"
#include "rt/task/rt_task.h"
#include "rt/inst/task_forms.h"
#include "settings/users/usr_rights.h"

namespace {

// What the call changed in the application context, undone on the way out.
struct CALL_STATE {
  GCTX* ctx;
  // While false, leave() undoes nothing.
  bool app_changed = false;
  bool stack_pushed = false;
  bool root_pushed = false;
  RT_TASK* other_rec = nullptr;  // the main-program record whose other-application word was set
  int32_t other_kept = 0;

  // Leaving the application context (refusals and failures).
  void leave() {
    // Each mark is cleared once its change is undone, so no pop is repeated.
    TASK_TREE& tree = ctx->tree;
    if (!app_changed) return;
    if (stack_pushed) ctx->ctl_stack().pop();
    stack_pushed = false;
    if (other_rec) other_rec->cross_app = other_kept;
    other_rec = nullptr;
    // The application's root node belongs to its per-application entry:
    // the link goes, the node stays.
    if (root_pushed) {
      tree.pop(false);
      // task_tree_depth is the selected level, which pop leaves unchanged: with 4 selected before
      // the pop, this selects 3, the caller's level, and refills the current-task block.
      task_tree_select_level(tree, task_tree_depth(tree) - 1);
    }
    root_pushed = false;
    ctx->settings_restore();
  }
};

void debug_term(int line) { flwmtr_debug(nullptr, "DEBUG: %s %d RT::TERM", "rt/rt", line); }

}  // namespace

// Takes over args in every case: a successful rt_task_load keeps them, and all other ways through
// the call destroy them here. A run or resident call loads a task first; the resume and re-enter
// modes go straight to task_run with the task already in the tree.
int32_t RT::task_call(COMP_REF ref, int32_t program, CALL_ARGS* args, int32_t, int32_t,
                      int32_t level, int32_t mode, int32_t entry) {
  GCTX& c = *ctx_;
  TASK_TREE& tree = c.tree;
  CTL_STACK& stack = c.ctl_stack();
  // Kept because level is rewritten below to the real destination, while the load, the run and the
  // close also need the value as passed.
  const int32_t call_kind = level;

  // 1-2: the application the task runs in.
  const int32_t prev_app = stack.top();
  // The caller's application stands when the reference names no component or the component is not
  // found.
  int32_t new_app = prev_app;
  if (ref.comp >= 0) {
    if (QUARN_COMP* comp = ctl_vec().comp(ref.comp)) new_app = comp->app_index();
    run_comp_settings_load(ctx_, ref.comp);
    c.env.rebind_settings();
  }
  CTL_APP* app = new_app >= 0 && new_app < CTL_VEC::SLOTS ? ctl_vec().get_app(new_app) : nullptr;
  CALL_STATE st{ctx_};
  st.app_changed = new_app != prev_app;

  int32_t parent_index = -1;
  bool single_child = true;
  int32_t level_given = 0;
  bool have_result = false;
  int32_t result = TASK_CALL_OK;
  bool args_kept = false;
  EVENT_REC saved_event{};
  int32_t announce = 0;
  int64_t start_tick = 0;
  std::optional<SAVED_EVENT_STATE> saved_state;  // the caller's runtime event and pending handler
  RT_TASK* saved_rec = nullptr;
  int32_t saved_pending = 0;
  RT_TASK* loaded_rt = nullptr;

  // A push beyond the stack's depth is refused like a call beyond the
  // task levels.
  auto push_app = [&]() -> bool {
    if (stack.depth() >= CTL_STACK::DEPTH) return false;
    stack.push_pair(new_app, ref.comp);
    // Set only after the push, so that leave() pops nothing when the stack was full.
    st.stack_pushed = true;
    return true;
  };
  auto refuse = [&](int32_t message) {
    c.msgs.show(message, 1, nullptr, 0, 0, 0, 0);
    st.leave();
    call_args_destroy(args);
    debug_term(574);
    return TASK_CALL_FAILED;
  };

  if (mode == CALL_RUN || mode == CALL_RESIDENT) {
    int32_t error = 0;
    // 4: into the component's application (an index outside the
    // application table is refused like a full stack).
    if (st.app_changed && (new_app < 0 || new_app >= RT_APP_SLOTS)) {
      error = 101;
    } else if (st.app_changed) {
      // Read before the application's root becomes the current level, since task_tree_select_top
      // replaces tree.cur. The values are then handed to the root's runtime task, which links it
      // back to the caller.
      RT_TASK* cur = tree.cur.rt;
      const int32_t linked = cur ? cur->linked : 0;
      RT_TASK* linked_rec = cur ? cur->linked_rec : nullptr;
      const int32_t id = cur ? cur->rt_id : 0;
      if (!push_app()) {
        error = 101;
      } else {
        app_start(new_app, ref.comp);
        TASK_LINK* before = tree.current();
        tree.push_app_root(new_app, false);
        // push_app_root returns null here even when it succeeds, so a changed current link is the
        // sign that there is something to pop later.
        st.root_pushed = tree.current() != before;
        task_tree_select_top(tree);
        if (RT_TASK* now = tree.cur.rt) {
          now->linked = linked;
          now->linked_rec = linked_rec;
          now->parent_id = id;
        }
      }
    }
    // 5: the other-application word of a main-program level.
    if (at_main_program_level() && tree.cur.rt) {
      st.other_rec = tree.cur.rt;
      st.other_kept = tree.cur.rt->cross_app;
      tree.cur.rt->cross_app = st.app_changed ? 1 : 0;
    }
    // 6: the destination level.
    if (level == -1 || level == 3 || level == 4 || level == 5) {
      // The pushed root counts as a level of its own: a caller at level 3 now shows 4, and taking
      // off 1 gives 3 again.
      level = task_tree_depth(tree) - (st.app_changed ? 1 : 0);
    } else {
      level_given = 1;
    }
    if (level == 1 && run_window_services().click_forget) run_window_services().click_forget(ctx_);

    // 7-8: the checks and the called task's header.
    TASK_CALL_HEADER hdr;
    bool have_hdr = false;
    if (program) {
      have_hdr = run_program_header(app, ref.obj, &hdr);
    } else if (tree.cur.task) {
      have_hdr = run_subtask_header(tree.cur.task, ref.obj, &hdr);
    }
    // A refused push keeps its own message.
    if (!error && (ref.obj == 0 || !have_hdr || (program && (hdr.flags & PRG_FLAG_NOT_CALLABLE)))) error = 99;
    // Replaces an earlier error, so a call that is too deep reports 101 even when the task was not
    // found either.
    if (task_tree_depth(tree) > TASK_CALL_MAX_DEPTH || nesting_depth() >= TASK_CALL_MAX_NESTING) error = 101;
    if (!error && program) {
      const COMP_REF fallback = app ? app->sec.programs.key(1) : COMP_REF{0, COMP_OWN};
      // The first program's key serves as the fallback pair. The -1 only marks the refusal and is
      // turned into message 238 below.
      if (!rights_check_pair(c.security, hdr.right.obj, hdr.right.comp, fallback.obj, fallback.comp)) error = -1;
    }
    // 9-10: the kind against the task that owns the new level.
    if (have_hdr) {
      // The owner is sought from one level below the current one, where the new task will stand,
      // so the current task itself can be the owner.
      const int32_t owner = tree.owner_level(task_tree_depth(tree) + 1);
      const char owner_kind = owner ? run_task_kind(tree.task_at(owner - 1)) : 0;
      if (hdr.kind == 'R' && c.appsrv && !c.is_app_server()) error = 2590;
      if (hdr.kind == 'R' && owner && owner_kind != 'R') error = 2590;
      if (hdr.kind == 'O' && owner && owner_kind == 'R') error = 2591;
    }
    // 11-12: refusals.
    if (!error && !program && hdr.definition == 0) {
      // Refused without a message, unlike the errors handled by refuse.
      st.leave();
      call_args_destroy(args);
      return TASK_CALL_FAILED;
    }
    if (error) return refuse(error > 0 ? error : 238);

    // 13-14: the caller's event state; the profiler's start tick.
    start_tick = prof_on() ? prof_ticks() : 0;
    // Copied before the current event may be cleared, because task_run is given the caller's
    // event.
    saved_event = c.events.current;
    if (c.env.k.clear_current_action) event_rec_clear(c.events.current);
    announce = mode_announce;
    if (task_tree_depth(tree) > 1 && tree.cur.rt) {
      saved_rec = tree.cur.rt;
      saved_pending = saved_rec->pending_handler;
      saved_state.emplace(ctx_);
      // A failed save empties the optional, so that nothing is restored after the run.
      if (!dispatch_event_state_save(ctx_, *saved_state)) saved_state.reset();
    }
    // 15: the task load.
    const int32_t loaded = rt_task_load(ctx_, ref, program, args, level, call_kind, entry);
    if (loaded) {
      args_kept = true;
      // Remembered so that a failed run can tell whether this task is still the current one.
      loaded_rt = tree.cur.rt;
    } else {
      have_result = true;
      result = TASK_CALL_FAILED;
    }
  } else if (mode == CALL_REENTER || mode == CALL_REENTER_EVENT) {
    // 16
    if (st.app_changed && !push_app()) return refuse(101);
    level = task_tree_depth(tree);
  } else if (mode == CALL_RESUME || mode == CALL_RESUME_END) {
    // 17
    if (st.app_changed) {
      if (!push_app()) return refuse(101);
      if (RT_TASK* cur = tree.cur.rt) {
        if (TASK_WALK* w = tree.walker_by_id(cur->rt_id)) {
          if (w->up()) {
            // Copied while the walker stands on the parent; one copy then goes to the first child
            // and the other to the last. Different ids mean that more than one task is open there,
            // and the application's link must then stay after the run.
            TASK_WALK last = *w;
            w->next_down();
            last.last_down();
            const RT_TASK* first = w->rt_task();
            const RT_TASK* end = last.rt_task();
            if ((first ? first->rt_id : 0) != (end ? end->rt_id : 0)) single_child = false;
          }
          delete w;
        }
      }
    }
    int32_t parent_level = task_stack_below_depth(tree);
    if (parent_level < 1) parent_level = 1;
    RT_TASK* parent = tree.rt_task_at(parent_level - 1);
    // The position is looked up before the run, as the current task may be gone afterwards.
    if (parent && tree.cur.rt)
      for (int32_t i = parent->sub_count - 1; i >= 0; --i)
        if (parent->sub_rts[i] && parent->sub_rts[i]->rt_id == tree.cur.rt->rt_id) {
          parent_index = i;
          break;
        }
  }
  if (!args_kept) {
    call_args_destroy(args);
    args = nullptr;
  }

  // 18: the run.
  if (!have_result)
    result = task_run(ref, program, &saved_event, announce, level_given, start_tick, level, mode, call_kind, entry);
  if (saved_rec) {
    // Done before the failure branch below, so the caller gets its event state back on success and
    // failure alike.
    if (saved_state) dispatch_event_state_restore(ctx_, *saved_state);
    saved_rec->pending_handler = saved_pending;
  }

  // 20: a failed call. A task whose initialisation failed is still the
  // current level: the call removes it.
  if (result == TASK_CALL_FAILED) {
    // Skipped when the run has already removed the task, so that another task at the current level
    // is not closed in its place.
    if (loaded_rt && tree.cur.rt == loaded_rt)
      rt_task_close(ctx_, 1, level, call_kind, entry);
    if (flwmtr_active()) {
      flwmtr_event(nullptr, flwmtr_word(1, FLWMTR_END), nullptr);
      if (local_language_letter() == 'J') {
        flwmtr_event(nullptr, flwmtr_word(2, FLWMTR_START), nullptr);
        flwmtr_event(nullptr, flwmtr_word(2, FLWMTR_END), nullptr);
      }
    }
    if (level == 0 && !c.is_app_server()) run_notify_stat_set(3);
    st.leave();
    debug_term(672);
    if (task_tree_depth(tree) == 1 && (saved_word_ == 0 || saved_word_ == 3)) exit_letter = 0;
    return TASK_CALL_FAILED;
  }

  // 21: back in the caller's application.
  if (st.app_changed) {
    if (st.stack_pushed) stack.pop();
    st.stack_pushed = false;
    // A resumed task that is still open keeps its application's link. Otherwise the link goes
    // after a plain run, or after a resume that found a single task there.
    if ((result != TASK_CALL_OPEN || mode != CALL_RESUME) &&
        (mode == CALL_RUN || (single_child && (mode == CALL_RESUME || mode == CALL_RESUME_END)))) {
      if (st.other_rec) st.other_rec->cross_app = st.other_kept;
      st.other_rec = nullptr;
      // The resume modes push no root themselves; they take off the link that an earlier call
      // left.
      if (st.root_pushed || mode == CALL_RESUME || mode == CALL_RESUME_END) tree.pop(false);
    }
    // Needed with or without the pop, because pop does not lower the selected level.
    task_tree_select_level(tree, task_tree_depth(tree) - 1);
    c.settings_restore();
    if (task_tree_depth(tree) > 0) mode_actions_refresh(ctx_, tree);
  }
  if (parent_index != -1 && (mode == CALL_RESUME_END || (mode == CALL_RESUME && result != TASK_CALL_OPEN))) {
    // tree.cur.rt is the caller's record by now. The index is checked again because the run may
    // have shortened the list.
    if (RT_TASK* parent = tree.cur.rt; parent && parent_index < parent->sub_count) {
      // Both arrays are shifted together to keep their indexes paired: with four entries and index
      // 1, entries 2 and 3 move to 1 and 2, and the count becomes 3.
      for (int32_t i = parent_index; i + 1 < parent->sub_count; ++i) {
        parent->sub_tasks[i] = parent->sub_tasks[i + 1];
        parent->sub_rts[i] = parent->sub_rts[i + 1];
      }
      --parent->sub_count;
    }
  }
  if (result == TASK_CALL_OK && mode == CALL_RUN && at_main_program_level())
    result = app_end_check(ref.obj == 1 && program ? 1 : 0);
  return result;
}
