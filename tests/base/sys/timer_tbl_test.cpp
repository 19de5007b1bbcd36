#include "base/sys/timer_tbl.h"

#include <gtest/gtest.h>

#include "base/sys/local_clock.h"
#include "support/settings_rig.h"
#include "support/fake_fatal.h"
#include "support/fake_timer_services.h"

namespace {

// ---- Tick arithmetic -------------------------------------------------------

TEST(TickArithmetic, DiffAddAndAheadAcrossTheWrap) {
  struct {
    uint32_t a, b, diff, sum;
  } cases[] = {
      {10, 5, 5, 15},
      {5, 10, 0xFFFFFFFAu, 15},
      {0xFFFFFFF0u, 0x20, 0xFFFFFFF0u - 0x20, 0x11},
      {0xFFFFFFFEu, 0, 0xFFFFFFFEu, 0xFFFFFFFEu},
      {0xFFFFFFFEu, 1, 0xFFFFFFFDu, 1 - (0xFFFFFFFFu - 0xFFFFFFFEu)},
      {0, 0xFFFFFFFEu, 1, 0xFFFFFFFEu},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tick_diff(c.a, c.b), c.diff) << c.a << " - " << c.b;
    EXPECT_EQ(tick_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
  }
  // Adding then taking the difference gives the period back across the wrap.
  for (uint32_t start : {0u, 1000u, 0xFFFFFF00u, 0xFFFFFFFEu})
    for (uint32_t period : {0u, 1u, 0x200u, 100000u})
      EXPECT_EQ(tick_diff(tick_add(start, period), start), period) << start << " " << period;
}

TEST(TickArithmetic, AheadWithinOneHundredHours) {
  struct {
    uint32_t ref, t;
    bool ahead;
  } cases[] = {
      {0xFFFFFF00u, 0x00000010u, true},  // wrapped
      {1000, 999, false},
      {1000, 1000, true},
      {1000, 1000 + 359999999u, true},
      {1000, 1000 + 360000000u, false},
      {360000010u, 9, true},   // 360000001 behind: taken as wrapped
      {360000010u, 10, false},  // exactly the window behind
  };
  for (const auto& c : cases) EXPECT_EQ(tick_is_ahead(c.ref, c.t), c.ahead) << c.ref << " " << c.t;
}

TEST(TickArithmetic, TimeOfDayFromTheLocalClock) {
  LOCAL_CLOCK_TEST_POINTS clock;
  clock.now = [] { return plat::LOCAL_TIME{2026, 3, 4, 13, 25, 7, 450}; };
  LOCAL_CLOCK_TEST_POINTS previous = local_clock_test_points_set(clock);
  EXPECT_EQ(time_of_day_ms(), 13 * 3600000 + 25 * 60000 + 7 * 1000 + 450);
  local_clock_test_points_set(previous);
}

// ---- Polled timers -----------------------------------------------------------

struct TimerTable : ::testing::Test {
  FAKE_TIMERS fake;
  FAKE_TIMER_CTX ctx;
};

TEST_F(TimerTable, PolledTimerCountsDownAcrossTheTickWrap) {
  fake.now = 0xFFFFFF00u;
  TIMER_TBL t(ctx.gctx());
  const int32_t i = t.start(0x200, false);
  EXPECT_EQ(t.record(i)->due_tick, 0x101u);
  EXPECT_EQ(t.remaining(i), 0x200u);
  fake.now = 0xFFFFFFFEu;
  EXPECT_EQ(t.remaining(i), 0x102u);
  EXPECT_FALSE(t.is_due(i));
  fake.now = 0x100;
  EXPECT_EQ(t.remaining(i), 1u);
  fake.now = 0x101;
  EXPECT_TRUE(t.is_due(i));
  fake.now = 0x5000;  // long past: due, never a huge remainder
  EXPECT_EQ(t.remaining(i), 0u);
}

TEST_F(TimerTable, PeriodZeroIsDueAtOnce) {
  TIMER_TBL t(ctx.gctx());
  EXPECT_TRUE(t.is_due(t.start(0, false)));
}

TEST_F(TimerTable, StartStopReusesTheFirstFreeRecord) {
  TIMER_TBL t(ctx.gctx());
  EXPECT_EQ(t.start(100, false), 0);
  EXPECT_EQ(t.start(100, false), 1);
  EXPECT_EQ(t.start(100, false), 2);
  t.stop(1);
  EXPECT_FALSE(t.record(1)->in_use);
  EXPECT_EQ(t.start(300, false), 1);
  EXPECT_EQ(t.record(1)->period, 300);
  EXPECT_EQ(t.record_count(), 3);
  EXPECT_EQ(t.start(100, false), 3);
  EXPECT_EQ(t.record(7), nullptr);
  t.stop(7);  // outside the table: nothing
  t.fire_by_index(-1);
}

TEST_F(TimerTable, RestartKeepsTheIndexAndMovesTheDueTick) {
  TIMER_TBL t(ctx.gctx());
  const int32_t i = t.start(500, false);
  fake.now += 400;
  EXPECT_EQ(t.restart(i), fake.now + 500);
  EXPECT_EQ(t.record(i)->own_index, i);
  EXPECT_EQ(t.remaining(i), 500u);
}

// ---- Interactive mode: window timers of the frame -----------------------------

TEST_F(TimerTable, ArmedTimerIsAWindowTimerOfTheFrame) {
  TIMER_TBL t(ctx.gctx());
  t.start(100, false);
  const int32_t i = t.start(750, true);
  const FAKE_TIMERS::WINDOW_TIMER* w = fake.window_timer_for(TIMER_WINDOW_ID_BASE + i);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->period, 750);
  EXPECT_NE(t.record(i)->timer_id, 0);
  const int32_t tid = t.record(i)->timer_id;

  t.stop(i);
  EXPECT_EQ(fake.killed, std::vector<int32_t>{tid});
  EXPECT_TRUE(fake.window_timers.empty());
}

TEST_F(TimerTable, WindowTimerExpiryPostsEvent325WithTheIndex) {
  TIMER_TBL t(ctx.gctx());
  fake.default_table = &t;
  t.start(100, false);
  const int32_t i = t.start(200, true);
  const int32_t tid = t.record(i)->timer_id;

  fake.expire(tid);  // no event flag: only fired
  EXPECT_TRUE(t.record(i)->fired);
  EXPECT_TRUE(fake.posted.empty());

  t.enable_event(i);
  fake.expire(tid);
  ASSERT_EQ(fake.posted.size(), 1u);
  EXPECT_EQ(fake.posted[0].ctx, ctx.gctx());
  EXPECT_EQ(fake.posted[0].code, 325);
  EXPECT_EQ(fake.posted[0].word, i);
  EXPECT_FALSE(fake.posted[0].cross_thread);
  fake.default_table = nullptr;
}

TEST_F(TimerTable, FiringRulesForHoldWordTaskKindAndServerContexts) {
  struct {
    bool held, app_server;
    char kind;
    bool posted;
  } cases[] = {
      {false, false, 'O', true},
      {true, false, 'O', false},   // the current task holds timer events
      {false, false, 'R', false},  // a batch tree gets none in interactive mode
      {false, true, 'R', true},    // a server context always does
      {true, true, 'O', false},
      {false, false, 0, true},     // no task tree
  };
  for (const auto& c : cases) {
    ctx.held = c.held;
    ctx.app_server = c.app_server;
    ctx.task_kind = c.kind;
    fake.posted.clear();
    TIMER_TBL t(ctx.gctx());
    const int32_t i = t.start(10, false);
    t.enable_event(i);
    t.fire_by_index(i);
    EXPECT_TRUE(t.record(i)->fired);
    EXPECT_EQ(!fake.posted.empty(), c.posted) << c.held << c.app_server << c.kind;
  }
}

TEST_F(TimerTable, TimerProcFiresTheDefaultTable) {
  TIMER_TBL t(ctx.gctx());
  const int32_t i = t.start(50, true);
  t.enable_event(i);
  timer_proc(TIMER_WINDOW_ID_BASE + i);  // no default table yet: nothing
  EXPECT_FALSE(t.record(i)->fired);
  fake.default_table = &t;
  timer_proc(TIMER_WINDOW_ID_BASE + i);
  EXPECT_TRUE(t.record(i)->fired);
  timer_proc(TIMER_WINDOW_ID_BASE + 40);  // no such record
  EXPECT_EQ(fake.posted.size(), 1u);
  fake.default_table = nullptr;
}

TEST_F(TimerTable, RestartRearmsAndTheTableDisarmsOnDestruction) {
  {
    TIMER_TBL t(ctx.gctx());
    fake.default_table = &t;
    const int32_t i = t.start(300, true);
    const int32_t first = t.record(i)->timer_id;
    fake.expire(first);
    EXPECT_TRUE(t.record(i)->fired);
    t.restart(i);
    EXPECT_EQ(fake.killed, std::vector<int32_t>{first});
    EXPECT_FALSE(t.record(i)->fired);  // cleared by arming again
    ASSERT_NE(fake.window_timer_for(TIMER_WINDOW_ID_BASE + i), nullptr);
    t.start(100, false);  // unarmed: nothing to kill
    fake.default_table = nullptr;
  }
  EXPECT_EQ(fake.killed.size(), 2u);
  EXPECT_TRUE(fake.window_timers.empty());
}

TEST_F(TimerTable, RefusedWindowTimerLeavesAPollableTimer) {
  fake.refuse_window_timers = true;
  TIMER_TBL t(ctx.gctx());
  const int32_t i = t.start(100, true);
  EXPECT_EQ(t.record(i)->timer_id, 0);
  t.stop(i);
  EXPECT_TRUE(fake.killed.empty());
}

// ---- Background mode: tick list driven by the server loop ---------------------

struct BackgroundTimers : TimerTable {
  BackgroundTimers() {
    fake.background = true;
    ctx.app_server = true;
  }
};

TEST_F(BackgroundTimers, TickEntryCountsDownInStepsOf100Ms) {
  TIMER_TBL t(ctx.gctx());
  EXPECT_EQ(t.tick_entries(), TIMER_DEFAULT_MAX);
  const int32_t i = t.start(250, true);  // two ticks
  t.enable_event(i);
  EXPECT_EQ(t.record(i)->timer_id, 1);
  EXPECT_EQ(t.tick_entries_used(), 1);
  EXPECT_TRUE(fake.window_timers.empty());

  t.tick();
  EXPECT_FALSE(t.record(i)->fired);
  t.tick();
  EXPECT_TRUE(t.record(i)->fired);
  ASSERT_EQ(fake.posted.size(), 1u);
  EXPECT_EQ(fake.posted[0].code, 325);
  EXPECT_EQ(fake.posted[0].word, i);
  EXPECT_TRUE(fake.posted[0].cross_thread);
  t.tick();
  t.tick();  // reloaded with the period: fires again
  EXPECT_EQ(fake.posted.size(), 2u);

  t.stop(i);
  EXPECT_EQ(t.tick_entries_used(), 0);
  for (int n = 0; n < 5; ++n) t.tick();
  EXPECT_EQ(fake.posted.size(), 2u);
}

TEST_F(BackgroundTimers, TimerShorterThanOneTickFiresAfterOneTick) {
  TIMER_TBL t(ctx.gctx());
  const int32_t short_one = t.start(50, true);
  const int32_t zero = t.start(0, true);
  t.enable_event(short_one);
  t.enable_event(zero);
  t.tick();
  EXPECT_TRUE(t.record(short_one)->fired);
  EXPECT_TRUE(t.record(zero)->fired);
  EXPECT_EQ(fake.posted.size(), 2u);
  // Each holds its own entry: a third timer takes a third one.
  EXPECT_EQ(t.record(t.start(100, true))->timer_id, 3);
}

TEST_F(BackgroundTimers, OnlyServerContextsGetEvents) {
  ctx.app_server = false;
  TIMER_TBL t(ctx.gctx());
  const int32_t i = t.start(100, true);
  t.enable_event(i);
  t.tick();
  EXPECT_TRUE(t.record(i)->fired);
  EXPECT_TRUE(fake.posted.empty());  // background, not a server context
  ctx.app_server = true;
  t.tick();
  EXPECT_EQ(fake.posted.size(), 1u);
}

TEST_F(BackgroundTimers, DefaultAndNumberlessContextsArmNothing) {
  FAKE_TIMER_CTX dflt;
  dflt.is_default = true;
  FAKE_TIMER_CTX numberless;
  numberless.generated_id = true;
  for (FAKE_TIMER_CTX* c : {&dflt, &numberless}) {
    TIMER_TBL t(c->gctx());
    const int32_t i = t.start(100, true);
    t.enable_event(i);
    EXPECT_EQ(t.record(i)->timer_id, 0);
    EXPECT_EQ(t.tick_entries_used(), 0);
    t.tick();
    EXPECT_FALSE(t.record(i)->fired);
    fake.now += 100;
    EXPECT_TRUE(t.is_due(i));  // still pollable
    t.stop(i);
  }
  EXPECT_TRUE(fake.posted.empty());
}

// The default context's own timers (nothing arms them in background mode)
// fire by due time when asked: the event goes to the context, the next
// period starts then, and a timer without its event flag (a wait's own) is
// left alone.
TEST_F(BackgroundTimers, UndrivenTimersFireWhenDueAndAnswerTheTimeToTheNext) {
  FAKE_TIMER_CTX dflt;
  dflt.is_default = true;
  TIMER_TBL t(dflt.gctx());
  EXPECT_EQ(t.fire_due(), -1);
  const int32_t a = t.start(1000, true);
  t.enable_event(a);
  const int32_t b = t.start(300, true);  // no event flag
  EXPECT_EQ(t.fire_due(), 1000);
  fake.now += 400;
  EXPECT_EQ(t.fire_due(), 600);
  EXPECT_TRUE(fake.posted.empty());
  EXPECT_TRUE(t.is_due(b));
  fake.now += 650;
  EXPECT_EQ(t.fire_due(), 1000);
  ASSERT_EQ(fake.posted.size(), 1u);
  EXPECT_EQ(fake.posted[0].code, TIMER_EVENT_CODE);
  EXPECT_EQ(fake.posted[0].word, a);
  EXPECT_FALSE(fake.posted[0].cross_thread);
  EXPECT_TRUE(t.record(a)->fired);
  EXPECT_EQ(t.fire_due(), 1000);  // not again until its next period
  EXPECT_EQ(fake.posted.size(), 1u);
  fake.now += 1000;
  t.fire_due();
  EXPECT_EQ(fake.posted.size(), 2u);
  // A stopped timer fires no more; a server context's tick entries are
  // the tick list's.
  t.stop(a);
  fake.now += 5000;
  EXPECT_EQ(t.fire_due(), -1);
  EXPECT_EQ(fake.posted.size(), 2u);
  TIMER_TBL server(ctx.gctx());
  const int32_t c = server.start(100, true);
  server.enable_event(c);
  fake.now += 200;
  EXPECT_EQ(server.fire_due(), -1);
  EXPECT_EQ(fake.posted.size(), 2u);
}

TEST_F(BackgroundTimers, UsedCountFollowsTheLastEntry) {
  TIMER_TBL t(ctx.gctx());
  const int32_t a = t.start(100, true);
  const int32_t b = t.start(100, true);
  const int32_t c = t.start(100, true);
  EXPECT_EQ(t.tick_entries_used(), 3);
  t.stop(b);  // a hole: the count stays
  EXPECT_EQ(t.tick_entries_used(), 3);
  EXPECT_EQ(t.record(t.start(100, true))->timer_id, 2);  // the hole is taken again
  t.stop(c);
  EXPECT_EQ(t.tick_entries_used(), 2);
  t.restart(a);  // re-armed into the first free entry
  EXPECT_EQ(t.record(a)->timer_id, 1);
}

TEST_F(BackgroundTimers, SettingsGiveTheTableSizeAndDefaults) {
  SETTINGS_RIG env;
  {
    TIMER_TBL t(ctx.gctx());
    EXPECT_EQ(t.tick_entries(), 120) << "as loaded";
  }
  struct {
    int32_t value;
    int32_t max;
  } cases[] = {{7, 7}, {0, 120}, {-3, 120}, {1, 1}};
  for (const auto& c : cases) {
    SETTINGS_RIG scope;
    scope.global(env_globals().special_max_timers, c.value);
    TIMER_TBL t(ctx.gctx());
    EXPECT_EQ(t.tick_entries(), c.max) << c.value;
  }
  EXPECT_EQ(timer_bg_delay_setting(), 100) << "as loaded";
  env.global(env_globals().special_background_delay_action_interval, 0);
  EXPECT_EQ(timer_bg_delay_setting(), 100);
  env.global(env_globals().special_background_delay_action_interval, -4);
  EXPECT_EQ(timer_bg_delay_setting(), 100);
  env.global(env_globals().special_background_delay_action_interval, 25);
  EXPECT_EQ(timer_bg_delay_setting(), 25);
}

TEST(BackgroundTimersDeath, FullTableEndsTheContext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FAKE_FATAL fatal;
        fatal.set_background(true);
        FAKE_CTX session("S1");
        FAKE_FATAL::set_current(&session);
        FAKE_TIMERS fake;
        fake.background = true;
        SETTINGS_RIG env;
        env.global(env_globals().special_max_timers, 2);
        TIMER_SERVICES s = timer_services();
        s.win_fatal = [](GCTX* c) { return &FAKE_CTX::of(c)->win; };
        s.not_default = [](GCTX* c) { return !FAKE_CTX::of(c)->is_default; };
        s.generated_id = nullptr;
        s.is_app_server = nullptr;
        s.task_held = nullptr;
        s.first_main_task_kind = nullptr;
        s.task_name = [](GCTX*) { return "ORDERS"; };
        timer_services_set(s);
        TIMER_LOG_SERVICES log;
        log.error_log = [](GCTX*, const char* text) { std::fprintf(stderr, "timer log: %s\n", text); };
        timer_log_services_set(log);
        TIMER_TBL t(session.gctx());
        t.start(100, true);
        t.start(100, true);
        t.start(100, true);
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(1),
      "timer log: Cannot start timer #2 in task ORDERS(.|\n)*Out of timers\\. Refer to the SpecialMaxTimers "
      "environment keyword\\.");
}

TEST_F(BackgroundTimers, FullTableInteractiveGrowsInstead) {
  fake.background = false;
  SETTINGS_RIG env;
  env.global(env_globals().special_max_timers, 2);
  TIMER_TBL t(ctx.gctx());
  for (int n = 0; n < 5; ++n) EXPECT_EQ(t.start(100, false), n);
}

// ---- Waiting -------------------------------------------------------------------

TEST_F(TimerTable, WaitWithoutDispatchYieldsUntilDue) {
  TIMER_TBL t(ctx.gctx());
  const uint32_t from = fake.now;
  fake.slice_ms = 7;
  t.wait(100, true, false);
  EXPECT_GE(fake.now - from, 100u);
  EXPECT_LT(fake.now - from, 107u);
  EXPECT_EQ(fake.event_gets, 0);
  for (int32_t ms : fake.sleeps) EXPECT_EQ(ms, 0);
  EXPECT_FALSE(t.record(0)->in_use);  // the temporary timer is stopped
  EXPECT_TRUE(fake.window_timers.empty());
}

TEST_F(TimerTable, WaitWithDispatchStopsAtTheFirstRealEvent) {
  TIMER_TBL t(ctx.gctx());
  fake.pending = {0, 0, 42, 5};
  t.wait(100000, true, true);
  EXPECT_EQ(fake.event_gets, 3);
  EXPECT_EQ(fake.pending.size(), 1u);
  EXPECT_FALSE(t.record(0)->in_use);
  EXPECT_EQ(fake.killed.size(), 1u);  // its window timer was armed and killed
}

TEST_F(BackgroundTimers, WaitInBackgroundSleepsTheDelayWhenTheQueueIsEmpty) {
  SETTINGS_RIG env;
  env.global(env_globals().special_background_delay_action_interval, 30);
  TIMER_TBL t(ctx.gctx());
  fake.pending = {0, 0};
  const uint32_t from = fake.now;
  t.wait(100, false, true);
  EXPECT_GE(fake.now - from, 100u);
  // Two rounds with events queued do not sleep; then 30 ms naps until due.
  EXPECT_EQ(fake.sleeps, (std::vector<int32_t>{30, 30, 30, 30}));
  EXPECT_EQ(t.tick_entries_used(), 0);
}

}  // namespace
