// The handler runner, expression-triggered handlers and user events, timer
// handlers on an injected clock and the event callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/sys/timer_tbl.h"
#include "repository/apps/ctl_app.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/dispatch/event_callback.h"
#include "rt/event/event_ctx.h"
#include "rt/run/run_services.h"
#include "rt/task/rt_task.h"
#include "support/background_mode_scope.h"
#include "support/const_texts_file.h"
#include "support/dispatch_rig.h"
#include "support/monitor_file.h"

namespace {

using NAMES = std::vector<std::string>;

struct Runner : ::testing::Test, THREE_LEVEL_RIG {
  // Raises the event and runs what it finds, as the event callback does.
  int raise_and_run(uint16_t code, char letter = 'N') {
    if (!rig.ev().raise(code, 0, TriggerClass(), -1, -1, nullptr, nullptr)) return 0;
    rig.state.runner.dispatch(rig.ev().result_get(), rig.tree().cur.task, rig.rt(), nullptr, code, 0, nullptr);
    return rig.state.runner.run(letter, 0);
  }
};

TEST_F(Runner, RunsEveryHandlerOfTheEventUntilOneStopsTheChain) {
  rig.handler(root, "root", trig_internal(17));
  RIG_HANDLER& m = rig.handler(mid, "mid", trig_internal(17));
  rig.handler(leaf, "leaf", trig_internal(17));
  rig.build_all();
  EXPECT_EQ(raise_and_run(17), 1);
  EXPECT_EQ(ran(), (NAMES{"leaf", "mid", "root"}));
  rig.runs_clear();
  DISPATCH_RIG::propagate(m, false);
  EXPECT_EQ(raise_and_run(17), 1);
  EXPECT_EQ(ran(), (NAMES{"leaf", "mid"}));
  EXPECT_EQ(rig.rt()->handler_pending, 0);
  EXPECT_EQ(rig.rt()->handler_running, 0);
}

TEST_F(Runner, AnEventRaisedInsideAHandlerLeavesTheSearchWhereItStood) {
  rig.handler(root, "root", trig_internal(17));
  rig.handler(root, "root99", trig_internal(99));
  rig.handler(mid, "mid", trig_internal(17));
  // The first handler's operations raise another event, whose handler runs
  // inside it: the search for 17 goes on after leaf.
  rig.handler(leaf, "leaf", trig_internal(17), 'S', -1, -1, 'Y', [](RIG_BODY& b) { b.raise(99); });
  rig.build_all();
  EXPECT_EQ(raise_and_run(17), 1);
  EXPECT_EQ(ran(), (NAMES{"leaf", "root99", "mid", "root"}));
  EXPECT_EQ(rig.ev().code_get(), 17);
}

TEST_F(Runner, AHandlerRunsOnAnActionLevelOfItsOwnWithTheModeActionsOff) {
  // What each handler's probe sees of the event manager while it runs.
  const auto probed = [](RIG_BODY& b) { b.probe(); };
  rig.handler(leaf, "leaf", trig_internal(17), 'S', -1, -1, 'Y', probed);
  rig.handler(root, "root", trig_internal(17), 'S', -1, -1, 'Y', probed);
  rig.build_all();
  EVENT_CTX& e = rig.events.ev();
  static constexpr uint16_t none[] = {0};
  e.level_push(none);
  e.action_enable(125, true);
  e.action_enable(30, true);
  const int32_t levels = e.level_count();
  struct SEEN {
    int32_t levels = -1, code = -1, a125 = -1, a30 = -1;
  };
  const auto seen_by = [&](SEEN& out) {
    return [&] { out = SEEN{e.level_count(), e.current.code, e.action_enabled(125), e.action_enabled(30)}; };
  };
  struct CASE {
    bool background;
    int32_t extra_level;  // levels the run opens
  } cases[] = {{true, 1}, {false, 0}};  // without background mode the screens open the level
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.background);
    const BACKGROUND_MODE_SCOPE mode(c.background);
    SEEN leaf_saw, root_saw;
    rig.on_run["leaf"] = seen_by(leaf_saw);
    rig.on_run["root"] = seen_by(root_saw);
    rig.runs_clear();
    e.current.code = 17;
    EXPECT_EQ(raise_and_run(17), 1);
    EXPECT_EQ(ran(), (NAMES{"leaf", "root"}));
    EXPECT_EQ(leaf_saw.levels, levels + c.extra_level);
    EXPECT_EQ(root_saw.levels, levels + c.extra_level);
    if (c.background) {
      EXPECT_EQ(leaf_saw.code, 0);  // the level's event record starts cleared
    }
    // Both runs are nested (the chain is three deep): the mode actions are off.
    EXPECT_EQ(leaf_saw.a125, 0);
    EXPECT_EQ(leaf_saw.a30, 0);
    EXPECT_EQ(root_saw.a125, 0);
    // After: the level closed, action 125 on again, the event as it came.
    EXPECT_EQ(e.level_count(), levels);
    EXPECT_EQ(e.action_enabled(125), 1);
    EXPECT_EQ(e.current.code, 17);
  }
  e.level_pop();
}

TEST_F(Runner, APendingExitStopsAfterTheFirstHandlerAndTheEventBecomes14) {
  rig.handler(root, "root", trig_internal(17));
  // The first handler leaves an exit pending: its error message leaves it.
  rig.handler(leaf, "leaf", trig_internal(17), 'S', -1, -1, 'Y', [](RIG_BODY& b) { b.message('E'); });
  rig.build_all();
  rig.events.ev().current.code = 17;
  EXPECT_EQ(raise_and_run(17), 1);
  EXPECT_EQ(ran(), (NAMES{"leaf"}));
  EXPECT_EQ(rig.context.rt.exit_letter, EXIT_LEAVE_HANDLER);
  EXPECT_EQ(rig.events.ev().current.code, EV_EXIT_LEVEL);
}

TEST_F(Runner, DatabaseErrorHandlersRunWithTheRunnerDisabled) {
  rig.handler(leaf, "err", trig_error(12));
  rig.handler(leaf, "key", trig_internal(17));
  rig.build_all();
  rig.state.runner.disable();
  EXPECT_EQ(raise_and_run(17), 0);
  EXPECT_TRUE(rig.runs().empty());
  ASSERT_EQ(rig.ev().raise_error(12), 1);
  rig.state.runner.dispatch(rig.ev().result_get(), leaf, rig.rt(), nullptr, 0, 0, nullptr);
  EXPECT_EQ(rig.state.runner.busy(), 1);
  EXPECT_EQ(rig.state.runner.run('N', 0), 1);
  EXPECT_EQ(ran(), (NAMES{"err"}));
}

TEST_F(Runner, TimeLettersOfThePendingHandler) {
  RIG_HANDLER& h = rig.handler(leaf, "h", trig_internal(17));
  struct CASE {
    char stored, asked;
    int due;
  } cases[] = {{'N', 'N', 1}, {'N', 'R', 0}, {'R', 'I', 1}, {'I', 'C', 1}, {'C', 'C', 1}, {'C', 'E', 0}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(1, c.stored) + c.asked);
    rig.state.snapshot.store(c.stored, 3, h.def(), 0, leaf, rig.rt(), nullptr, 0, 0, nullptr);
    EXPECT_EQ(rig.state.runner.due(c.asked), c.due);
    rig.state.runner.clear_pending();
    EXPECT_EQ(rig.state.runner.due(c.asked), 0);
  }
  // A running handler is not started again.
  rig.state.snapshot.store('N', 3, h.def(), 0, leaf, rig.rt(), nullptr, 0, 0, nullptr);
  rig.rt()->handler_running = 1;
  EXPECT_EQ(rig.state.runner.execute(), 0);
  rig.rt()->handler_running = 0;
  EXPECT_EQ(rig.state.snapshot.pending_kind(), 'I');
  EXPECT_EQ(rig.state.runner.pending_letter_a(), 'H');
  EXPECT_EQ(rig.state.runner.pending_letter_b(), 'U');
  EXPECT_EQ(rig.state.runner.execute(), 1);
  EXPECT_EQ(rig.state.snapshot.pending_kind(), ' ');
  EXPECT_EQ(rig.state.runner.pending_letter_a(), ' ');
}

// ---- expression-triggered handlers ----

struct ExprHandlers : Runner {
  int32_t ue = 0;
  void user_event_handler(char force_exit) {
    const int32_t expr = rig.chain.chain.of(root)->add_expr(x_bool(true));
    ue = rig.user_event(root, trig_expr(expr), force_exit);
    rig.user_event_ids(rt_at(1), {77});
    rig.handler(leaf, "on-ue", trig_user(ue, 2));
    rig.build_all();
  }
  int32_t queued_9996() {
    int32_t n = 0;
    EVENT_Q& q = rig.events.mq();
    for (int32_t i = 0; i < q.count(); ++i) {
      ARG_BLOCK b;
      q.block_at(i, b);
      if (b.desc.kind == 'U' && b.desc.internal_code == EV_EXPR_USER && b.desc.key_code == 77) ++n;
    }
    return n;
  }
};

TEST_F(ExprHandlers, ForceExitNRunsTheUserEventsHandlersInsideTheScan) {
  user_event_handler('N');
  rig.ev().expr_handlers_run(-1, -1);
  EXPECT_EQ(ran(), (NAMES{"on-ue"}));
  EXPECT_EQ(queued_9996(), 0);
  EXPECT_EQ(rig.tree().cur.task, leaf);
  EXPECT_EQ(task_tree_depth(rig.tree()), 3);
}

TEST_F(ExprHandlers, AnyOtherForceExitPostsOnceWhileThePostingIsPending) {
  user_event_handler('Y');
  rig.ev().expr_handlers_run(-1, -1);
  rig.ev().expr_handlers_run(-1, -1);
  EXPECT_TRUE(rig.runs().empty());
  EXPECT_EQ(queued_9996(), 1);
  EXPECT_EQ(rig.events.mq().count(), 1);
  // Taken from the queue, the next scan posts it again.
  rig.events.mq().pop_front();
  rig.ev().expr_handlers_run(-1, -1);
  EXPECT_EQ(queued_9996(), 1);
}

TEST_F(ExprHandlers, PlainExpressionHandlersRunWhenTheirExpressionHolds) {
  CHAIN_TASK* m = rig.chain.chain.of(mid);
  const int32_t yes = m->add_expr(x_bool(true));
  const int32_t no = m->add_expr(x_bool(false));
  rig.handler(mid, "holds", trig_expr(yes));
  rig.handler(mid, "fails", trig_expr(no));
  rig.handler(mid, "own-only", trig_expr(yes), 'T');  // scope T: only at the deepest level
  rig.build_all();
  EXPECT_EQ(rig.ev().expr_handlers_run(-1, -1), 1);
  EXPECT_EQ(ran(), (NAMES{"holds"}));
  EXPECT_EQ(rig.runs()[0].level, 2);
}

TEST_F(ExprHandlers, AComponentsGlobalExpressionHandlersRunWithItsApplication) {
  rig.apps.load(2);
  CHAIN_TASK* comp = rig.chain.chain.app_root(1, 50);
  const int32_t yes = comp->add_expr(x_bool(true));
  rig.handler(&comp->def, "comp-g", trig_expr(yes), 'G', -1, -1, 'Y', [](RIG_BODY& b) { b.probe(); });
  rig.handler(&comp->def, "comp-s", trig_expr(yes), 'S');
  // The component's application is the context's current one while its
  // handler runs, and no longer after.
  CTL_STACK& stack = rig.gctx()->ctl_stack();
  const int32_t depth = stack.depth(), top = stack.top();
  int32_t top_seen = -1, depth_seen = -1;
  rig.on_run["comp-g"] = [&] {
    top_seen = stack.top();
    depth_seen = stack.depth();
  };
  EXPECT_EQ(rig.ev().expr_handlers_run(-1, -1), 1);
  ASSERT_EQ(ran(), (NAMES{"comp-g"}));
  EXPECT_EQ(rig.runs()[0].app, 1);
  EXPECT_EQ(top_seen, 1);
  EXPECT_EQ(depth_seen, depth + 1);
  EXPECT_EQ(stack.depth(), depth);
  EXPECT_EQ(stack.top(), top);
  EXPECT_EQ(task_tree_depth(rig.tree()), 3);
  EXPECT_EQ(rig.tree().cur.task, leaf);
}

TEST_F(ExprHandlers, ConditionsRunWithTheInvokerAndWithoutTheLoopWord) {
  RT_TASK* cur = rig.rt();
  cur->loop_active = 5;
  TASK_DEF* keep_task = cur->invoker_task;
  CHAIN_TASK* d = rig.chain.chain.of(leaf);
  const int32_t yes = d->add_expr(x_bool(true));
  EXPECT_EQ(rig.ev().cond_eval(-yes, root, rt_at(1)), 1);
  EXPECT_EQ(rig.ev().cond_eval('Y', root, rt_at(1)), 1);
  EXPECT_EQ(rig.ev().cond_eval('N', root, rt_at(1)), 0);
  EXPECT_EQ(cur->loop_active, 5);
  EXPECT_EQ(cur->invoker_task, keep_task);
}

TEST_F(ExprHandlers, TheHandlerScanSeesExpressionAndTimeOutHandlers) {
  rig.handler(mid, "e", trig_expr(1));
  HANDLER_SCAN scan;
  rig.ev().handlers_walk(handler_scan_cb, &scan);
  EXPECT_EQ(scan.expr, 1);
  EXPECT_EQ(scan.timeout, 0);
  rig.handler(root, "t", trig_internal(159));
  scan = HANDLER_SCAN{};
  EXPECT_EQ(rig.ev().handlers_walk(handler_scan_cb, &scan), 0);  // stopped once both were seen
  EXPECT_EQ(scan.timeout, 1);
}

// ---- timers ----

struct FRAME_TIMERS {
  static inline FRAME_TIMERS* instance = nullptr;
  struct ARMED {
    int32_t period;
    uint32_t since;
    void (*proc)(int32_t);
  };
  std::map<int32_t, ARMED> armed;
  uint32_t* now;
  TIMER_WINDOW_SERVICES previous;
  // The timer table is the default context's, the rig's own, as the
  // start-up's table finds it; the frame's window timers wait for the
  // window system.
  FRAME_TIMERS(DISPATCH_RIG& rig) : now(&rig.events.now) {
    instance = this;
    EXPECT_EQ(timer_services().default_table(), &rig.context.timers);
    TIMER_WINDOW_SERVICES t;
    t.frame_timer_set = [](int32_t id, int32_t period, void (*proc)(int32_t)) {
      instance->armed[id] = ARMED{period, *instance->now, proc};
      return id;
    };
    t.frame_timer_kill = [](int32_t id) { instance->armed.erase(id); };
    previous = timer_window_services_set(t);
  }
  ~FRAME_TIMERS() {
    timer_window_services_set(previous);
    instance = nullptr;
  }
  // The clock moves on; every window timer whose period passed fires.
  void advance(uint32_t ms) {
    *now += ms;
    for (auto& [id, a] : armed)
      while (*now - a.since >= static_cast<uint32_t>(a.period)) {
        a.since += static_cast<uint32_t>(a.period);
        a.proc(id);
      }
  }
};

TEST_F(Runner, ATimerHandlerPosts325AfterItsSecondsAndIsFoundByItsTimer) {
  FRAME_TIMERS frame(rig);
  rig.handler(leaf, "tick", trig_timer(2, 0));
  rig.timer_table(rt_at(3), 1);
  rig.build_all();
  timers_start(rig.gctx());
  const int32_t index = rt_at(3)->handler_states[0];
  ASSERT_GE(index, 0);
  EXPECT_EQ(rt_at(3)->timer_state, 1);
  EXPECT_EQ(rt_at(2)->timer_state, 2);
  EXPECT_EQ(rt_at(1)->timer_state, 2);
  frame.advance(1999);
  EXPECT_EQ(rig.events.mq().count(), 0);
  frame.advance(1);
  ASSERT_EQ(rig.events.mq().count(), 1);
  EVENT_REC rec;
  rig.events.mq().front_event(rec);
  EXPECT_EQ(rec.code, EV_TIMER);
  EXPECT_EQ(rec.target, index);
  EXPECT_EQ(rig.all_found(EV_TIMER, 0, TriggerClass(), rec.target), (NAMES{"tick"}));
  EXPECT_TRUE(rig.all_found(EV_TIMER, 0, TriggerClass(), index + 1).empty());
  // Fetched by the event manager (with the timer event enabled, as a task
  // loop's actions have it), the event reaches the handler through the callback.
  rig.events.push_level({EV_TIMER});
  rig.events.ev().hook_add(dispatch_event_callback);
  ASSERT_EQ(rig.events.ev().event_fetch(0, 1), 1);
  EXPECT_EQ(ran(), (NAMES{"tick"}));
  frame.advance(2000);
  rig.events.ev().event_fetch(0, 1);
  EXPECT_EQ(ran(), (NAMES{"tick", "tick"}));
  rig.events.ev().hook_remove(dispatch_event_callback);
  // A level marked as having no timer handler is skipped by later walks.
  rig.handler(mid, "late", trig_timer(1, 0));
  rig.timer_table(rt_at(2), 1);
  timers_start(rig.gctx());
  EXPECT_EQ(rt_at(2)->handler_states[0], -1);
  timers_stop(rig.gctx());
  EXPECT_EQ(rt_at(3)->handler_states[0], -1);
  EXPECT_TRUE(frame.armed.empty());
  // Handlers of internal event 34 have action 34 enabled while the timers run.
  rig.handler(leaf, "on34", trig_internal(34));
  EXPECT_FALSE(rig.events.ev().action_enabled(34));
  timers_start(rig.gctx(), leaf);
  EXPECT_TRUE(rig.events.ev().action_enabled(34));
  timers_stop(rig.gctx(), leaf);
  EXPECT_FALSE(rig.events.ev().action_enabled(34));
  EXPECT_EQ(rig.state.runner.waiting(), 0);
  rt_at(3)->event_waits[1] = 1;
  EXPECT_EQ(rig.state.runner.waiting(), 1);
}

// Two timers of one task, after a handler of another event: each timer
// event is found by the handler whose timer it is, whatever the descriptor's
// own timer word says.
TEST_F(Runner, EachOfTwoTimerHandlersIsFoundByItsOwnTimer) {
  FRAME_TIMERS frame(rig);
  rig.handler(leaf, "key", trig_key(7));
  rig.handler(leaf, "slow", trig_timer(2, 0));
  rig.handler(leaf, "fast", trig_timer(1, 0));
  rig.timer_table(rt_at(3), 3);
  rig.build_all();
  timers_start(rig.gctx());
  const int32_t* words = rt_at(3)->handler_states;
  ASSERT_GE(words[1], 0);
  ASSERT_GE(words[2], 0);
  ASSERT_NE(words[1], words[2]);
  rig.events.push_level({EV_TIMER});
  rig.events.ev().hook_add(dispatch_event_callback);
  // Seven seconds step by step: the 1-second timer runs 7 times, the
  // 2-second one 3 times; a second with both runs each once.
  std::map<std::string, int> counts;
  for (int second = 1; second <= 7; ++second) {
    rig.runs_clear();
    frame.advance(1000);
    while (rig.events.mq().count() > 0) ASSERT_EQ(rig.events.ev().event_fetch(0, 1), 1);
    std::vector<std::string> names = ran();
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want =
        second % 2 == 0 ? std::vector<std::string>{"fast", "slow"} : std::vector<std::string>{"fast"};
    EXPECT_EQ(names, want) << second;
    for (const std::string& n : names) ++counts[n];
  }
  rig.events.ev().hook_remove(dispatch_event_callback);
  EXPECT_EQ(counts["fast"], 7 / 1);
  EXPECT_EQ(counts["slow"], 7 / 2);
  EXPECT_EQ(counts.count("key"), 0u);
  timers_stop(rig.gctx());
}

TEST(RemainingTime, TwelveHoursOrMoreShowNothing) {
  char text[9] = "";
  EXPECT_TRUE(remaining_time_text(3723000, text));
  EXPECT_STREQ(text, "01:02:03");
  EXPECT_TRUE(remaining_time_text(12 * 3600000 - 1, text));
  EXPECT_STREQ(text, "11:59:59");
  EXPECT_FALSE(remaining_time_text(12 * 3600000, text));
}

// ---- the event callback ----

TEST_F(Runner, WithAPendingRecordSuffixUnhandledEventsBecome133) {
  rig.handler(leaf, "key7", trig_key(7));
  rig.build_all();
  rt_at(3)->suffix_counts[0] = 1;
  EVENT_CTX& e = rig.events.ev();
  // A key without handler: 133 goes to the front of the queue.
  e.current.code = 0;
  e.input.key = 5;
  dispatch_event_callback(rig.gctx());
  ASSERT_EQ(rig.events.mq().count(), 1);
  EVENT_REC rec;
  rig.events.mq().front_event(rec);
  EXPECT_EQ(rec.code, EV_RECORD_SUFFIX);
  EXPECT_EQ(e.input.key, 0);
  rig.events.mq().pop_front();
  // An action that is not enabled becomes 133 at once.
  e.current.code = 60;
  dispatch_event_callback(rig.gctx());
  EXPECT_EQ(e.current.code, EV_RECORD_SUFFIX);
  EXPECT_EQ(rig.events.mq().count(), 0);
  // A key with a handler runs it.
  e.current.code = 0;
  e.input.key = 7;
  dispatch_event_callback(rig.gctx());
  EXPECT_EQ(ran(), (NAMES{"key7"}));
  // The suffix still runs after the handler.
  ASSERT_EQ(rig.events.mq().count(), 1);
  rig.events.mq().front_event(rec);
  EXPECT_EQ(rec.code, EV_RECORD_SUFFIX);
  rig.events.mq().pop_front();
  // Without a pending suffix nothing is posted.
  rt_at(3)->suffix_counts[0] = 0;
  e.input.key = 5;
  dispatch_event_callback(rig.gctx());
  EXPECT_EQ(rig.events.mq().count(), 0);
}

struct REMAINING {
  static inline uint32_t now = 0;
  static inline std::vector<std::string>* shown = nullptr;
};

// The remaining time is the application server's context table's: the
// deadline set in it on a clock of the table's own injection point. The
// browser client that shows it is not built.
TEST_F(Runner, Event420ShowsTheRemainingTimeBelowTwelveHours) {
  ASSERT_NE(CTX_MGR::instance(), nullptr);
  CTX_CLOCK clock;
  clock.now = [] { return REMAINING::now; };
  const CTX_CLOCK kept_clock = ctx_clock_set(clock);
  std::vector<std::string> shown;
  REMAINING::shown = &shown;
  RUN_SERVER_BROWSER_SERVICES s;
  s.remaining_show = [](GCTX*, const char* text) { REMAINING::shown->push_back(text); };
  const RUN_SERVER_BROWSER_SERVICES before = run_server_browser_services_set(s);
  rig.build_all();
  EVENT_CTX& e = rig.events.ev();
  struct CASE {
    int32_t ms;
    bool shown;
    uint16_t after;
  } cases[] = {{3723000, true, EV_SERVER_WAKE}, {0, false, 0}, {12 * 3600000, false, EV_SERVER_WAKE}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.ms);
    shown.clear();
    REMAINING::now = 1000;
    CTX_MGR::instance()->set_deadline(c.ms);
    EXPECT_EQ(CTX_MGR::instance()->deadline_left(), c.ms);
    e.current.code = EV_SERVER_WAKE;
    dispatch_event_callback(rig.gctx());
    ASSERT_EQ(shown.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_NE(shown[0].find("01:02:03"), std::string::npos) << shown[0];
    }
    EXPECT_EQ(e.current.code, c.after);
  }
  run_server_browser_services_set(before);
  ctx_clock_set(kept_clock);
  REMAINING::shown = nullptr;
}

TEST_F(Runner, TimeOutEventsWaitForATimeOutHandler) {
  rig.handler(leaf, "any", trig_internal(159));
  rig.build_all();
  EVENT_CTX& e = rig.events.ev();
  // Listed, but the scan has not reported a time-out handler: not dispatched.
  rt_at(3)->handlers_scanned = 1;
  e.current.code = 159;
  dispatch_event_callback(rig.gctx());
  EXPECT_EQ(rig.state.timeout_handlers, 0);
  EXPECT_TRUE(rig.runs().empty());
  rt_at(3)->handlers_scanned = 0;
  e.current.code = 159;
  dispatch_event_callback(rig.gctx());
  EXPECT_EQ(rig.state.timeout_handlers, 1);
  EXPECT_EQ(ran(), (NAMES{"any"}));
}

// ---- activity-log lines ----

// The lines of the context's activity log, each with the event it comes
// from by its text: a raised event (33), a handler's run (20: its start,
// its end, or its propagation to the next handler), a traced operation
// (41); 0 for another line.
struct LOG_CAPTURE {
  explicit LOG_CAPTURE(GCTX& ctx) : file(ctx.env) {}
  static int code_of(const std::string& text) {
    if (text.rfind(">>>> ", 0) == 0) return 33;
    if (text.rfind(">>Starts (", 0) == 0 || text.rfind("<<Ends Event", 0) == 0 ||
        text.rfind("Event was propogated", 0) == 0)
      return 20;
    if (text.rfind("Flow - ", 0) == 0) return 41;
    return 0;
  }
  std::vector<std::pair<int, std::string>> got() const {
    std::vector<std::pair<int, std::string>> out;
    for (const std::string& t : file.texts()) out.emplace_back(code_of(t), t);
    return out;
  }
  MONITOR_FILE file;
};

TEST_F(Runner, ARaisedEventIsLoggedOnlyWithSomethingToSay) {
  rig.events.action(50, "Refresh");
  rig.handler(leaf, "on50", trig_internal(50));
  rig.handler(mid, "mid50", trig_internal(50));
  rig.build_all();
  // The shipped texts of the log's lines, with the rig's action table.
  CONST_TEXTS_FILE texts(QUARN_CONST_SOURCES);
  texts.actions(rig.events.action_table);
  ASSERT_TRUE(texts.load()) << texts.error;
  const LOG_CAPTURE log(rig.context);
  rig.ev().raise(50, 0, TriggerClass(), -1, -1, nullptr, "from the test");
  std::vector<std::pair<int, std::string>> got = log.got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 33);
  EXPECT_NE(got[0].second.find(" [Refresh] "), std::string::npos) << got[0].second;
  EXPECT_NE(got[0].second.find(" [from the test] "), std::string::npos);
  // No action name, no key, no user event: nothing.
  rig.ev().raise(51, 0, TriggerClass(), -1, -1, nullptr, "quiet");
  EXPECT_EQ(log.got().size(), 1u);
  rig.ev().raise(159, 0, TriggerClass(), -1, -1, nullptr, nullptr);
  EXPECT_EQ(log.got().size(), 1u);
  // Each handler's run is bracketed by event 20, its text the event
  // kind's label and the descriptor's text; its operation is traced (41)
  // inside; the run going on to a further handler is logged as event 20.
  log.file.clear();
  raise_and_run(50);
  std::vector<int> codes;
  got = log.got();
  for (const auto& g : got) codes.push_back(g.first);
  EXPECT_EQ(codes, (std::vector<int>{33, 20, 41, 20, 20, 20, 41, 20})) << ::testing::PrintToString(got);
  ASSERT_EQ(got.size(), 8u);
  const std::string start = ">>Starts (Internal event: Refresh) Event";
  EXPECT_EQ(got[1].second, start);
  EXPECT_EQ(got[3].second, "<<Ends Event");
  EXPECT_EQ(got[4].second, "Event was propogated");
  EXPECT_EQ(got[5].second, start);
  EXPECT_EQ(got[7].second, "<<Ends Event");
  EXPECT_EQ(ran(), (NAMES{"on50", "mid50"}));
}

}  // namespace
