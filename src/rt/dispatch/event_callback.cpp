/*
 * Turns the event manager's current event into handler runs and keeps the timers of timer
 * handlers. The callback lets a waiting record suffix go first, then works out form and control,
 * raises the event on the runtime event and hands a match to the runner. The timer walk moves
 * through the levels of the task tree and notes each timer's index in the runtime task's
 * handler_states, which a later stop or restart reads. It changes the selected level on the way,
 * so it ends by selecting the deepest one again where needed.
 */
#include "rt/dispatch/event_callback.h"

#include <cstdio>
#include <string>

#include "base/sys/timer_tbl.h"
#include "repository/const_file.h"
#include "repository/task/task_def.h"
#include "rt/dispatch/dispatch_services.h"
#include "rt/dispatch/task_handlers.h"
#include "rt/dispatch/handler_run.h"
#include "rt/dispatch/rt_event.h"
#include "rt/event/event_ctx.h"
#include "rt/event/event_rec.h"
#include "rt/event/event_services.h"
#include "rt/run/gctx.h"
#include "rt/run/run_services.h"
#include "rt/task/rt_task.h"
#include "rt/task/task_tree.h"
#include "settings/env_fields.h"

namespace {

constexpr uint16_t EV_TIMEOUT = 159;
constexpr uint16_t EV_ACTION_36 = 36;
constexpr int32_t MSG_REMAINING_TIME = 3445;

bool suffix_pending(const RT_TASK* rt) {
  // A first count of 0 means nothing waits, whatever the second holds. Counts of 2 and 1 or 2 and
  // 2 are pending, 2 and 3 are not.
  return rt && rt->suffix_counts[0] != 0 && rt->suffix_counts[1] <= rt->suffix_counts[0];
}

// The timer handler's own descriptor, a user event resolved to its trigger.
bool timer_trigger(GCTX* ctx, const HANDLER_VIEW& h, TriggerClass& out) {
  // Resolving works on copies, so the handler's own descriptor keeps naming the user event.
  out.assign(*h.trigger);
  if (out.kind == 'U') {
    DISPATCH_STATE* st = dispatch_state(ctx);
    TRIG_ENTRY e;
    e.desc.assign(out);
    if (!st || !st->event.user_trigger_resolve(e)) return false;
    out.assign(e.desc);
  }
  return out.kind == 'T';
}

// The timers of one level's timer handlers started or stopped; true when
// the level was selected for it. A level whose runtime task has no timer
// handler (marked 2) is skipped; a definition none of whose handlers can
// be a timer marks it without selecting the level.
bool timers_walk_level(GCTX* ctx, TASK_TREE& tree, const TASK_NODE& node, int32_t level, bool stop) {
  RT_TASK* rt = node.rt_task;
  TASK_DEF* task = node.task;
  if (!task) return false;
  const HANDLER_PICK pick = task_handlers_pick(task, HANDLERS_TIMER_LIKE);
  // A count of 0 alone is not enough: unless the tail also reaches the end of the handler table,
  // the handlers are walked below.
  if (pick.count == 0 && pick.tail >= task_handler_count(task)) {
    rt->timer_state = 2;
    return false;
  }
  task_tree_select_level(tree, level);
  GCTX* apps = gctx_of(ctx);
  // Paired with the app_pop after the walk. The returns inside the lambda leave only the lambda,
  // so they do not skip it.
  if (apps) apps->app_push(rt->app_index);
  TIMER_TBL* timers = ctx ? &ctx->timers : nullptr;
  bool any = false;
  task_handlers_each(task, HANDLERS_TIMER_LIKE, [&](int32_t i) {
    HANDLER_VIEW h;
    TriggerClass t;
    if (!handler_view(task, i, &h) || h.level != 'H' || !timer_trigger(ctx, h, t)) return;
    any = true;
    // Set before the slot checks, so a level with a timer handler is not marked 2 merely because
    // it has no slot for it.
    rt->timer_state = 1;
    if (!rt->handler_states || i >= rt->handler_count) return;
    // The slot has the handler's own index in the definition's table; -1 means no timer runs for
    // it.
    int32_t& index = rt->handler_states[i];
    if (stop) {
      if (index != -1 && timers) timers->stop(index);
      index = -1;
    } else if (t.seconds != 0 && index == -1 && timers) {
      // Only a free slot gets here, so a second start leaves a running timer alone. A handler of 5
      // seconds starts with 5000; one of 0 seconds gets no timer.
      index = timers->start(t.seconds * 1000, true);
      if (index >= 0) timers->enable_event(index);
    }
  });
  // The mark lasts: timers_switch passes over this runtime task in later walks, for starting and
  // stopping alike.
  if (!any) rt->timer_state = 2;
  if (apps) apps->app_pop();
  return true;
}

// The current-task block already filled from the selected level's node.
bool current_in_step(const TASK_TREE& tree, int32_t level) {
  // Levels count from 1 and node_at from 0, so level 3 reads node_at(2).
  const TASK_NODE* node = level >= 1 && level <= tree.depth() ? tree.node_at(level - 1) : nullptr;
  if (!node) return false;
  const TASK_CURRENT& cur = tree.cur;
  return cur.task == node->task && cur.rt == node->rt_task && cur.ctrls == node->ctrls &&
         cur.header == (node->task ? node->task->hdr : nullptr);
}

}  // namespace

bool remaining_time_show(GCTX* ctx, int32_t ms);

namespace {

// Event 420: the remaining time shown outside background mode while the
// context table gives one; otherwise the event is cleared.
void remaining_time_event(GCTX* ctx, EVENT_CTX& ev) {
  // Other events pass through untouched, which lets the callback call this at the end of its paths
  // without testing the code first.
  if (ev.current.code != EV_SERVER_WAKE) return;
  const int32_t ms = run_server_services().remaining_ms(ctx);
  if (!env_globals().background_mode && ms > 0) remaining_time_show(ctx, ms);
  else event_rec_clear(ev.current);
}

}  // namespace

int handler_scan_cb(GCTX*, int32_t, int32_t, const TriggerClass& desc, void* state) {
  auto* scan = static_cast<HANDLER_SCAN*>(state);
  if (desc.kind == 'E') scan->expr = 1;
  if (desc.kind == 'I' && desc.internal_code == EV_TIMEOUT) scan->timeout = 1;
  // One flag is not enough to stop, as the other kind may still turn up in a later handler.
  return scan->expr && scan->timeout ? 0 : 1;
}

void timers_switch(GCTX* ctx, bool stop, bool from_deepest) {
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!tree) return;
  const int32_t depth = task_tree_depth(*tree);
  bool selected = false;
  const auto walk = [&](int32_t level) {
    const TASK_NODE* node = tree->node_at(level - 1);
    // The walk stands left of the "or" on purpose: with the operands swapped, the first selected
    // level would short-circuit the call and the remaining levels would keep their timers
    // unchanged.
    if (node && node->rt_task && node->rt_task->timer_state != 2)
      selected = timers_walk_level(ctx, *tree, *node, level, stop) || selected;
  };
  if (from_deepest) {
    for (int32_t level = depth; level >= 1; --level) walk(level);
  } else {
    for (int32_t level = 1; level <= depth; ++level) walk(level);
  }
  // The depth selected again, unless no level was and the current task
  // still stands on it.
  if (selected || !current_in_step(*tree, depth)) task_tree_select_level(*tree, depth);
}

namespace {

// Action 34 enabled or disabled for each handler of the task that waits
// for internal event 34.
void action34_switch(GCTX* ctx, const TASK_DEF* task, bool on) {
  const HANDLER_PICK pick = task_handlers_pick(task, HANDLERS_ON_34);
  if (pick.count == 0 && pick.tail >= task_handler_count(task)) return;
  EVENT_CTX* ev = dispatch_event_ctx(ctx);
  if (!ev) return;
  task_handlers_each(task, HANDLERS_ON_34, [&](int32_t i) {
    HANDLER_VIEW h;
    if (!handler_view(task, i, &h) || h.trigger->kind != 'I' || h.trigger->internal_code != 34) return;
    // Called once per matching handler, not once per task, so a start and a stop over the same
    // definition make the same number of calls.
    if (on) ev->action_enable(34, true);
    else ev->action_disable(34);
  });
}

}  // namespace

void timers_start(GCTX* ctx, const TASK_DEF* task) {
  // Starting goes from level 1 down to the deepest task; timers_stop takes the reverse order.
  timers_switch(ctx, false, false);
  action34_switch(ctx, task, true);
}

void timers_stop(GCTX* ctx, const TASK_DEF* task) {
  timers_switch(ctx, true, true);
  action34_switch(ctx, task, false);
}

void timers_restart(GCTX* ctx) {
  TASK_TREE* tree = dispatch_tree(ctx);
  RT_TASK* rt = tree ? tree->cur.rt : nullptr;
  TASK_DEF* task = tree ? tree->cur.task : nullptr;
  TIMER_TBL* timers = ctx ? &ctx->timers : nullptr;
  if (!rt || !task || !timers || !rt->handler_states) return;
  task_handlers_each(task, HANDLERS_TIMER_LIKE, [&](int32_t i) {
    HANDLER_VIEW h;
    TriggerClass t;
    // The bound comes first because the last condition indexes handler_states with i. A slot of -1
    // has no timer to restart.
    if (i < rt->handler_count && handler_view(task, i, &h) && h.level == 'H' && timer_trigger(ctx, h, t) &&
        rt->handler_states[i] != -1)
      timers->restart(rt->handler_states[i]);
  });
}

bool remaining_time_text(int32_t ms, char* buffer) {
  if (ms < 0) return false;
  const int32_t hours = ms / 3600000;
  if (hours >= 12) return false;
  const int32_t rest = ms % 3600000;
  // For 5025000 ms, hours is 1 and rest 1425000, giving 23 minutes and 45 seconds: "01:23:45". The
  // limits above keep hours to two digits, so the text fills the 9 bytes with its terminator.
  std::snprintf(buffer, 9, "%02d:%02d:%02d", static_cast<int>(hours), static_cast<int>(rest / 60000),
                static_cast<int>(rest % 60000 / 1000));
  return true;
}

bool remaining_time_show(GCTX* ctx, int32_t ms) {
  char hms[9];
  if (!remaining_time_text(ms, hms)) return false;
  // The message's "%s" takes the time; the text is never used as a format.
  std::string text = const_msg_str(MSG_REMAINING_TIME);
  const std::size_t at = text.find("%s");
  // A message text without the placeholder still shows the time, at its end.
  if (at == std::string::npos) text += hms;
  else text.replace(at, 2, hms);
  const RUN_SERVER_BROWSER_SERVICES& s = run_server_browser_services();
  if (s.remaining_show) s.remaining_show(ctx, text.c_str());
  return true;
}

void dispatch_event_callback(GCTX* ctx) {
  DISPATCH_STATE* st = dispatch_state(ctx);
  EVENT_CTX* ev = dispatch_event_ctx(ctx);
  TASK_TREE* tree = dispatch_tree(ctx);
  if (!st || !ev || !tree || !st->initialised || !st->runner.enabled()) return;
  RT_TASK* cur = tree->cur.rt;
  // Code and key are kept from before any handler runs, since handlers can change the manager's
  // current event.
  const uint16_t code = ev->current.code;
  const uint8_t key = ev->input.key;
  // A record suffix that waits runs first: an action that is not enabled
  // becomes event 133.
  if (!(ev->args.desc.kind == 'U' || ev->action_enabled(code) || !suffix_pending(cur) || code == 0)) {
    ev->current.code = EV_RECORD_SUFFIX;
    return;
  }
  int32_t form = -1;
  int32_t control = -1;
  if (env_globals().background_mode) {
    // For a timer event the form argument carries the event's target instead of a form id, and
    // control stays -1.
    form = code == EV_TIMER ? ev->current.target : -1;
  } else if (code == EV_TIMER) {
    form = ev->current.target;
  } else {
    form = task_form_id(cur);
    if (cur && cur->suffix_control != -1) control = cur->suffix_control;
  }
  // Each runtime task is scanned at most once, and not at all when both flags are already set. The
  // flags are only added to here, so one task's handler keeps them set for the whole context.
  if (cur && !cur->handlers_scanned && (!st->timeout_handlers || !st->expr_handlers)) {
    HANDLER_SCAN scan;
    st->event.handlers_walk(handler_scan_cb, &scan);
    st->timeout_handlers |= scan.timeout;
    st->expr_handlers |= scan.expr;
    cur->handlers_scanned = 1;
  }
  // Expression handlers run on every event that gets this far, before the event's own handlers are
  // looked for.
  if (st->expr_handlers) st->event.expr_handlers_run(form, control);
  if (code == EV_TIMEOUT && !st->timeout_handlers) {
    remaining_time_event(ctx, *ev);
    return;
  }
  TriggerClass desc(ev->args.desc);
  int32_t cond_false = 0;
  if (!st->event.raise(code, key, desc, form, control, &cond_false, "")) {
    // No handler matched. The waiting suffix takes the event's place when a handler's condition
    // was false, or when the event is a bare key without a code.
    if (suffix_pending(cur) && !st->snapshot.is_db_error() && st->snapshot.time_letter != 'R' &&
        code != EV_ACTION_36 && (cond_false || (code == 0 && key != 0))) {
      // The front and end calls bracket this single post, so that later posts queue at the end
      // again.
      ev->post_to_front();
      ev->action_post(EV_RECORD_SUFFIX);
      ev->post_to_end();
      ev->held_drop();
      event_rec_clear(ev->current);
      ev->input.key = 0;
    }
    if (code == EV_TIMER) event_rec_clear(ev->current);
    // Without a match nobody else takes the value pack, so it is released here. After a match the
    // runner gets it and releases it when its chain is done.
    if (ev->values) {
      event_values_release(ev->values);
      ev->values = nullptr;
    }
    remaining_time_event(ctx, *ev);
    return;
  }
  st->runner.dispatch(st->event.result_get(), tree->cur.task, cur, ev->values, code, key, &desc);
  // The stored handler has its own copy of the descriptor by now, so the manager's one can be
  // reset before the run.
  ev->args.desc.reset('S');
  // Runs the match only if it was stored with letter 'N' or 'I'; with another letter it stays
  // pending for a later call that asks for that letter.
  st->runner.run('N', 0);
  remaining_time_event(ctx, *ev);
}
