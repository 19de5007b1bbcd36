// The timer table on the real layers above it: the contexts' answers are
// the start-up's (engine_services_install), server contexts come from the
// server's context table, error lines go to the monitor (with the task path,
// from the built-ins' expression answers). The clock and the sleep are the
// timers' test point. Only the main frame's window timers stand in for the
// window system, which is not built.
#include "base/sys/timer_tbl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/sys/local_clock.h"
#include "builtins/register.h"
#include "monitor/flwmtr.h"
#include "repository/task/task_def.h"
#include "request/mrg/appsrv_ctx.h"
#include "request/mrg/ctx_mgr.h"
#include "rt/run/gctx.h"
#include "rt/task/task_tree.h"
#include "support/settings_rig.h"
#include "support/startup_context.h"

namespace {

// ---- The stand-ins and helpers ----------------------------------------------------

uint32_t g_now = 1000;
uint32_t g_slice_ms = 1;  // how far each sleep of 0 moves the clock on
std::vector<int32_t> g_sleeps;

struct WINDOW_TIMER {
  int32_t id;
  int32_t period;
  void (*proc)(int32_t);
};
std::map<int32_t, WINDOW_TIMER> g_window_timers;  // alive, by platform timer id
std::vector<int32_t> g_killed;
int32_t g_next_timer_id = 501;
bool g_refuse_window_timers = false;

// The window timer made for a record (by its window id), or null.
const WINDOW_TIMER* window_timer_for(int32_t window_id) {
  for (const auto& [tid, t] : g_window_timers)
    if (t.id == window_id) return &t;
  return nullptr;
}
// A window timer's expiry, delivered as the frame delivers it.
void expire(int32_t platform_id) {
  auto it = g_window_timers.find(platform_id);
  if (it != g_window_timers.end()) it->second.proc(it->second.id);
}

struct POSTED {
  int32_t code;
  int32_t target;
};
// The events waiting in a context's main queue, left there.
std::vector<POSTED> queued(GCTX& c) {
  std::vector<POSTED> out;
  for (int32_t i = 0; i < c.events.queue_count(); ++i) {
    EVENT_REC r;
    c.queue.event_at(i, r);
    out.push_back({r.code, r.target});
  }
  return out;
}
// The events posted from other threads (the timer slots), fetched as the
// context's own thread fetches them.
std::vector<POSTED> slot_events(GCTX& c) {
  std::vector<POSTED> out;
  while (c.events.queue_count() == 0 && c.events.event_get(0, 1, 0) == 1)
    out.push_back({c.events.current.code, c.events.current.target});
  return out;
}

// A task of the kind and name as the first main task of the context's tree.
class TREE_TASK {
 public:
  TREE_TASK(GCTX& c, char kind, const char* name) : ctx_(c), def_(task_def_new()) {
    def_->program = 1;
    def_->rec = new TASK_REC;
    def_->rec->set_id(1);
    def_->rec->image[TASK_REC::KIND_AT] = static_cast<uint8_t>(kind);
    def_->rec->set_name(name);
    auto* node = new TASK_NODE;
    node->task = def_;
    TASK_LINK* link = c.tree.append_node(node, true);
    c.tree.levels_rebuild(link);
    task_tree_select_level(c.tree, link->level + 1);
  }
  ~TREE_TASK() {
    ctx_.tree.pop(false);
    task_tree_select_level(ctx_.tree, 0);
    task_def_delete(def_);
  }
  TREE_TASK(const TREE_TASK&) = delete;
  TREE_TASK& operator=(const TREE_TASK&) = delete;

 private:
  GCTX& ctx_;
  TASK_DEF* def_;
};

void layers_install() {
  static const bool installed = [] {
    ctx_mgr_services_install();
    monitor_install();
    builtins_expr_services_install();  // the task path of an error line
    return true;
  }();
  (void)installed;
}

// The clock and the frame's window timers for the object's lifetime, over
// the start-up's tables.
class TIMER_STAND_INS {
 public:
  TIMER_STAND_INS() {
    layers_install();
    g_now = 1000;
    g_slice_ms = 1;
    g_sleeps.clear();
    g_window_timers.clear();
    g_killed.clear();
    g_refuse_window_timers = false;
    TIMER_TEST_POINTS clock;
    clock.tick_count = [] { return g_now; };
    clock.sleep_ms = [](int32_t ms) {
      g_sleeps.push_back(ms);
      g_now += ms > 0 ? static_cast<uint32_t>(ms) : g_slice_ms;
    };
    previous_clock_ = timer_test_points_set(clock);
    TIMER_WINDOW_SERVICES s;
    s.frame_timer_set = [](int32_t id, int32_t period, void (*proc)(int32_t)) -> int32_t {
      if (g_refuse_window_timers) return 0;
      const int32_t tid = g_next_timer_id++;
      g_window_timers[tid] = {id, period, proc};
      return tid;
    };
    s.frame_timer_kill = [](int32_t tid) {
      g_killed.push_back(tid);
      g_window_timers.erase(tid);
    };
    previous_ = timer_window_services_set(s);
  }
  ~TIMER_STAND_INS() {
    timer_window_services_set(previous_);
    timer_test_points_set(previous_clock_);
  }
  TIMER_STAND_INS(const TIMER_STAND_INS&) = delete;
  TIMER_STAND_INS& operator=(const TIMER_STAND_INS&) = delete;

 private:
  TIMER_TEST_POINTS previous_clock_;
  TIMER_WINDOW_SERVICES previous_;
};

// The hold word of the current task record is set by nothing yet: its
// entry is answered here for the cases that read it.
bool g_held = false;
class HOLD_WORD {
 public:
  HOLD_WORD() {
    TIMER_SERVICES s = timer_services();
    previous_ = s.task_held;
    s.task_held = [](GCTX*) { return g_held; };
    timer_services_set(s);
  }
  ~HOLD_WORD() {
    TIMER_SERVICES s = timer_services();
    s.task_held = previous_;
    timer_services_set(s);
    g_held = false;
  }
  HOLD_WORD(const HOLD_WORD&) = delete;
  HOLD_WORD& operator=(const HOLD_WORD&) = delete;

 private:
  bool (*previous_)(GCTX*) = nullptr;
};

// A context of the server's context table that serves a request.
class SERVER_CTX {
 public:
  SERVER_CTX() : ctx_(CTX_MGR::instance()->new_context()) { APPSRV_CTX::of(ctx_)->running = 1; }
  ~SERVER_CTX() { CTX_MGR::instance()->delete_context(ctx_); }
  SERVER_CTX(const SERVER_CTX&) = delete;
  SERVER_CTX& operator=(const SERVER_CTX&) = delete;
  GCTX& ctx() { return *ctx_; }
  GCTX* gctx() { return ctx_; }

 private:
  GCTX* ctx_;
};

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

// A default context, the calling thread's; interactive mode unless a test
// says otherwise.
struct TimerTable : ::testing::Test {
  TimerTable() : background_was_(env_globals().background_mode) { env_globals().background_mode = 0; }
  ~TimerTable() override {
    use_.reset();
    main_.reset();
    env_globals().background_mode = background_was_;
  }
  GCTX& main() { return *main_; }
  // The default context gone (and the thread's with it).
  void main_end() {
    use_.reset();
    main_.reset();
  }

  int background_was_;
  TIMER_STAND_INS layers;

 private:
  std::unique_ptr<GCTX> main_ = std::make_unique<GCTX>(GCTX_DEFAULT_ID);
  std::unique_ptr<GCTX_USE> use_ = std::make_unique<GCTX_USE>(main_.get());
};

TEST_F(TimerTable, PolledTimerCountsDownAcrossTheTickWrap) {
  g_now = 0xFFFFFF00u;
  TIMER_TBL t(&main());
  const int32_t i = t.start(0x200, false);
  EXPECT_EQ(t.record(i)->due_tick, 0x101u);
  EXPECT_EQ(t.remaining(i), 0x200u);
  g_now = 0xFFFFFFFEu;
  EXPECT_EQ(t.remaining(i), 0x102u);
  EXPECT_FALSE(t.is_due(i));
  g_now = 0x100;
  EXPECT_EQ(t.remaining(i), 1u);
  g_now = 0x101;
  EXPECT_TRUE(t.is_due(i));
  g_now = 0x5000;  // long past: due, never a huge remainder
  EXPECT_EQ(t.remaining(i), 0u);
}

TEST_F(TimerTable, PeriodZeroIsDueAtOnce) {
  TIMER_TBL t(&main());
  EXPECT_TRUE(t.is_due(t.start(0, false)));
}

TEST_F(TimerTable, StartStopReusesTheFirstFreeRecord) {
  TIMER_TBL t(&main());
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
  TIMER_TBL t(&main());
  const int32_t i = t.start(500, false);
  g_now += 400;
  EXPECT_EQ(t.restart(i), g_now + 500);
  EXPECT_EQ(t.record(i)->own_index, i);
  EXPECT_EQ(t.remaining(i), 500u);
}

// ---- Interactive mode: window timers of the frame -----------------------------

TEST_F(TimerTable, ArmedTimerIsAWindowTimerOfTheFrame) {
  TIMER_TBL t(&main());
  t.start(100, false);
  const int32_t i = t.start(750, true);
  const WINDOW_TIMER* w = window_timer_for(TIMER_WINDOW_ID_BASE + i);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->period, 750);
  EXPECT_NE(t.record(i)->timer_id, 0);
  const int32_t tid = t.record(i)->timer_id;

  t.stop(i);
  EXPECT_EQ(g_killed, std::vector<int32_t>{tid});
  EXPECT_TRUE(g_window_timers.empty());
}

// The expiry reaches the default context's own queue as event 325 with the
// timer's index, and its fetch hands it on while the level enables it (as
// the runtime's levels do); at a level that does not, it is fetched as no
// event.
TEST_F(TimerTable, WindowTimerExpiryPostsEvent325WithTheIndex) {
  TIMER_TBL& t = main().timers;
  t.start(100, false);
  const int32_t i = t.start(200, true);
  const int32_t tid = t.record(i)->timer_id;

  expire(tid);  // no event flag: only fired
  EXPECT_TRUE(t.record(i)->fired);
  EXPECT_TRUE(queued(main()).empty());

  t.enable_event(i);
  expire(tid);
  const std::vector<POSTED> q = queued(main());
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].code, 325);
  EXPECT_EQ(q[0].target, i);
  EXPECT_TRUE(slot_events(main()).empty());  // not posted across threads

  const uint16_t timer_level[] = {TIMER_EVENT_CODE, 0};
  main().events.level_push(timer_level);
  ASSERT_EQ(main().events.event_get(0, 1, 0), 1);
  EXPECT_EQ(main().events.current.code, 325);
  EXPECT_EQ(main().events.current.target, i);
  main().events.level_pop();
  expire(tid);
  ASSERT_EQ(main().events.event_get(0, 1, 0), 1);
  EXPECT_EQ(main().events.current.code, 0);
  EXPECT_EQ(main().events.queue_count(), 0);
}

TEST_F(TimerTable, FiringRulesForHoldWordTaskKindAndServerContexts) {
  HOLD_WORD hold;
  SERVER_CTX server;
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
    g_held = c.held;
    GCTX& ctx = c.app_server ? server.ctx() : main();
    ASSERT_EQ(ctx.is_app_server(), c.app_server);
    std::unique_ptr<TREE_TASK> task;
    if (c.kind) task = std::make_unique<TREE_TASK>(ctx, c.kind, "MAIN");
    ctx.events.events_flush(0);
    TIMER_TBL t(&ctx);
    const int32_t i = t.start(10, false);
    t.enable_event(i);
    t.fire_by_index(i);
    EXPECT_TRUE(t.record(i)->fired);
    const std::vector<POSTED> q = queued(ctx);
    EXPECT_EQ(!q.empty(), c.posted) << c.held << c.app_server << c.kind;
    if (c.posted && !q.empty()) {
      EXPECT_EQ(q[0].code, TIMER_EVENT_CODE);
      EXPECT_EQ(q[0].target, i);
    }
    ctx.events.events_flush(0);
  }
}

TEST_F(TimerTable, TimerProcFiresTheDefaultTable) {
  main_end();
  timer_proc(TIMER_WINDOW_ID_BASE);  // no default context: nothing
  GCTX dflt(GCTX_DEFAULT_ID);
  GCTX_USE use(&dflt);
  TIMER_TBL other(&dflt);  // not the default context's own table
  const int32_t j = other.start(50, true);
  other.enable_event(j);
  TIMER_TBL& t = dflt.timers;
  const int32_t i = t.start(50, true);
  ASSERT_EQ(i, j);
  t.enable_event(i);
  timer_proc(TIMER_WINDOW_ID_BASE + i);
  EXPECT_TRUE(t.record(i)->fired);
  EXPECT_FALSE(other.record(j)->fired);
  timer_proc(TIMER_WINDOW_ID_BASE + 40);  // no such record
  EXPECT_EQ(queued(dflt).size(), 1u);
}

TEST_F(TimerTable, RestartRearmsAndTheTableDisarmsOnDestruction) {
  main_end();
  {
    GCTX dflt(GCTX_DEFAULT_ID);
    TIMER_TBL& t = dflt.timers;
    const int32_t i = t.start(300, true);
    const int32_t first = t.record(i)->timer_id;
    expire(first);
    EXPECT_TRUE(t.record(i)->fired);
    t.restart(i);
    EXPECT_EQ(g_killed, std::vector<int32_t>{first});
    EXPECT_FALSE(t.record(i)->fired);  // cleared by arming again
    ASSERT_NE(window_timer_for(TIMER_WINDOW_ID_BASE + i), nullptr);
    t.start(100, false);  // unarmed: nothing to kill
  }
  EXPECT_EQ(g_killed.size(), 2u);
  EXPECT_TRUE(g_window_timers.empty());
}

TEST_F(TimerTable, RefusedWindowTimerLeavesAPollableTimer) {
  g_refuse_window_timers = true;
  TIMER_TBL t(&main());
  const int32_t i = t.start(100, true);
  EXPECT_EQ(t.record(i)->timer_id, 0);
  t.stop(i);
  EXPECT_TRUE(g_killed.empty());
}

// ---- Background mode: tick list driven by the server loop ---------------------

// Background mode, a serving context of the server's table beside the
// default one.
struct BackgroundTimers : TimerTable {
  BackgroundTimers() { env_globals().background_mode = 1; }
  SERVER_CTX server;
  GCTX& srv() { return server.ctx(); }
};

TEST_F(BackgroundTimers, TickEntryCountsDownInStepsOf100Ms) {
  TIMER_TBL t(&srv());
  EXPECT_EQ(t.tick_entries(), TIMER_DEFAULT_MAX);
  const int32_t i = t.start(250, true);  // two ticks
  t.enable_event(i);
  EXPECT_EQ(t.record(i)->timer_id, 1);
  EXPECT_EQ(t.tick_entries_used(), 1);
  EXPECT_TRUE(g_window_timers.empty());

  t.tick();
  EXPECT_FALSE(t.record(i)->fired);
  t.tick();
  EXPECT_TRUE(t.record(i)->fired);
  // Posted across threads: into the context's timer slots, not its queue.
  EXPECT_TRUE(queued(srv()).empty());
  std::vector<POSTED> got = slot_events(srv());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, 325);
  EXPECT_EQ(got[0].target, i);
  t.tick();
  t.tick();  // reloaded with the period: fires again
  EXPECT_EQ(slot_events(srv()).size(), 1u);

  t.stop(i);
  EXPECT_EQ(t.tick_entries_used(), 0);
  for (int n = 0; n < 5; ++n) t.tick();
  EXPECT_TRUE(slot_events(srv()).empty());
}

TEST_F(BackgroundTimers, TimerShorterThanOneTickFiresAfterOneTick) {
  TIMER_TBL t(&srv());
  const int32_t short_one = t.start(50, true);
  const int32_t zero = t.start(0, true);
  t.enable_event(short_one);
  t.enable_event(zero);
  t.tick();
  EXPECT_TRUE(t.record(short_one)->fired);
  EXPECT_TRUE(t.record(zero)->fired);
  EXPECT_EQ(slot_events(srv()).size(), 2u);
  // Each holds its own entry: a third timer takes a third one.
  EXPECT_EQ(t.record(t.start(100, true))->timer_id, 3);
}

TEST_F(BackgroundTimers, OnlyServerContextsGetEvents) {
  APPSRV_CTX::of(&srv())->running = 0;  // its request ended: no longer serving
  ASSERT_FALSE(srv().is_app_server());
  TIMER_TBL t(&srv());
  const int32_t i = t.start(100, true);
  t.enable_event(i);
  t.tick();
  EXPECT_TRUE(t.record(i)->fired);
  EXPECT_TRUE(queued(srv()).empty());  // background, not a server context
  EXPECT_TRUE(slot_events(srv()).empty());
  APPSRV_CTX::of(&srv())->running = 1;
  t.tick();
  EXPECT_EQ(slot_events(srv()).size(), 1u);
}

TEST_F(BackgroundTimers, DefaultAndNumberlessContextsArmNothing) {
  GCTX numberless(0);  // its number drawn from the table
  ASSERT_TRUE(numberless.generated_id());
  for (GCTX* c : {&main(), &numberless}) {
    TIMER_TBL t(c);
    const int32_t i = t.start(100, true);
    t.enable_event(i);
    EXPECT_EQ(t.record(i)->timer_id, 0);
    EXPECT_EQ(t.tick_entries_used(), 0);
    t.tick();
    EXPECT_FALSE(t.record(i)->fired);
    g_now += 100;
    EXPECT_TRUE(t.is_due(i));  // still pollable
    t.stop(i);
    EXPECT_TRUE(queued(*c).empty());
    EXPECT_TRUE(slot_events(*c).empty());
  }
}

// The default context's own timers (nothing arms them in background mode)
// fire by due time when asked: the event goes to the context, the next
// period starts then, and a timer without its event flag (a wait's own) is
// left alone.
TEST_F(BackgroundTimers, UndrivenTimersFireWhenDueAndAnswerTheTimeToTheNext) {
  TIMER_TBL t(&main());
  EXPECT_EQ(t.fire_due(), -1);
  const int32_t a = t.start(1000, true);
  t.enable_event(a);
  const int32_t b = t.start(300, true);  // no event flag
  EXPECT_EQ(t.fire_due(), 1000);
  g_now += 400;
  EXPECT_EQ(t.fire_due(), 600);
  EXPECT_TRUE(queued(main()).empty());
  EXPECT_TRUE(t.is_due(b));
  g_now += 650;
  EXPECT_EQ(t.fire_due(), 1000);
  std::vector<POSTED> q = queued(main());  // the context's own queue
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].code, TIMER_EVENT_CODE);
  EXPECT_EQ(q[0].target, a);
  EXPECT_TRUE(t.record(a)->fired);
  EXPECT_EQ(t.fire_due(), 1000);  // not again until its next period
  EXPECT_EQ(queued(main()).size(), 1u);
  g_now += 1000;
  t.fire_due();
  EXPECT_EQ(queued(main()).size(), 2u);
  // A stopped timer fires no more; a server context's tick entries are
  // the tick list's.
  t.stop(a);
  g_now += 5000;
  EXPECT_EQ(t.fire_due(), -1);
  EXPECT_EQ(queued(main()).size(), 2u);
  TIMER_TBL server(&srv());
  const int32_t c = server.start(100, true);
  server.enable_event(c);
  g_now += 200;
  EXPECT_EQ(server.fire_due(), -1);
  EXPECT_TRUE(queued(srv()).empty());
  EXPECT_TRUE(slot_events(srv()).empty());
  EXPECT_EQ(queued(main()).size(), 2u);
}

TEST_F(BackgroundTimers, UsedCountFollowsTheLastEntry) {
  TIMER_TBL t(&srv());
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
    TIMER_TBL t(&srv());
    EXPECT_EQ(t.tick_entries(), 120) << "as loaded";
  }
  struct {
    int32_t value;
    int32_t max;
  } cases[] = {{7, 7}, {0, 120}, {-3, 120}, {1, 1}};
  for (const auto& c : cases) {
    SETTINGS_RIG scope;
    scope.global(env_globals().special_max_timers, c.value);
    TIMER_TBL t(&srv());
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

// The default context is made before the settings are loaded: its table
// and its timer slots take "SpecialMaxTimers" when start-up has it take the
// setting after the load; contexts made later take it at once.
TEST_F(BackgroundTimers, TheDefaultContextTakesTheSettingOnceLoaded) {
  EXPECT_EQ(main().timers.tick_entries(), TIMER_DEFAULT_MAX);
  EXPECT_EQ(main().events.timer_slot_count(), TIMER_DEFAULT_MAX);
  SETTINGS_RIG scope(main().env);
  scope.global(env_globals().special_max_timers, 3);
  main().timers_setting_take();
  EXPECT_EQ(main().timers.tick_entries(), 3);
  EXPECT_EQ(main().events.timer_slot_count(), 3);
  {
    SERVER_CTX later;
    EXPECT_EQ(later.ctx().timers.tick_entries(), 3);
    EXPECT_EQ(later.ctx().events.timer_slot_count(), 3);
  }
  // The bound holds for the default context's records: a fourth timer
  // while three are in use would end the run (below, in its own process).
  for (int n = 0; n < 3; ++n) EXPECT_EQ(main().timers.start(100, true), n);
  EXPECT_EQ(main().timers.record_count(), 3);
}

// A table whose list shrinks keeps the entries that fit; a record beyond
// them is left unarmed (pollable, no events), and the slots beyond the new
// count drop what they held.
TEST_F(BackgroundTimers, ASmallerSettingKeepsTheEntriesThatFit) {
  TIMER_TBL t(&srv());
  int32_t idx[5];
  for (int32_t& i : idx) {
    i = t.start(100, true);
    t.enable_event(i);
  }
  EXPECT_EQ(t.tick_entries_used(), 5);
  EVENT_REC far, near;
  event_rec_set(far, TIMER_EVENT_CODE);
  far.target = 4;
  event_rec_set(near, TIMER_EVENT_CODE);
  near.target = 1;
  srv().events.event_post(far, 0, true, 0);
  srv().events.event_post(near, 0, true, 0);

  SETTINGS_RIG scope;
  scope.global(env_globals().special_max_timers, 3);
  t.max_setting_take();
  srv().events.timer_slots_take_setting();
  EXPECT_EQ(t.tick_entries(), 3);
  EXPECT_EQ(t.tick_entries_used(), 3);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(t.record(idx[n])->timer_id, n + 1);
  for (int n = 3; n < 5; ++n) EXPECT_EQ(t.record(idx[n])->timer_id, 0);
  std::vector<POSTED> got = slot_events(srv());
  ASSERT_EQ(got.size(), 1u);  // the event of slot 4 went with its slot
  EXPECT_EQ(got[0].target, 1);
  t.tick();
  got = slot_events(srv());
  ASSERT_EQ(got.size(), 3u);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(got[static_cast<size_t>(n)].target, idx[n]);
  EXPECT_FALSE(t.record(idx[3])->fired);
  g_now += 100;
  EXPECT_TRUE(t.is_due(idx[4]));
  t.stop(idx[4]);  // nothing of the list to free
  EXPECT_EQ(t.tick_entries_used(), 3);
  // Back to a larger list: the kept entries stay where they are.
  scope.global(env_globals().special_max_timers, 8);
  t.max_setting_take();
  EXPECT_EQ(t.tick_entries(), 8);
  EXPECT_EQ(t.tick_entries_used(), 3);
  EXPECT_EQ(t.record(t.start(100, true))->timer_id, 4);
}

// The error log the monitor writes for the death test's context.
std::string death_log_path() { return ::testing::TempDir() + "quarn_timer_full_table.log"; }

TEST(BackgroundTimersDeath, FullTableEndsTheContext) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::error_code ec;
  std::filesystem::remove(death_log_path(), ec);
  EXPECT_EXIT(
      {
        TIMER_STAND_INS layers;
        env_globals().background_mode = 1;
        GCTX main(GCTX_DEFAULT_ID);
        GCTX_USE use(&main);
        SETTINGS_RIG env(main.env);
        env.text(main.env.k.general_error_log, death_log_path());
        env.text(main.env.k.monitor2file, "");  // errors logged with the monitor off
        env.global(env_globals().special_max_timers, 2);
        flwmtr_log_names_init();
        TREE_TASK task(main, 'B', "ORDERS");
        TIMER_TBL t(&main);
        t.start(100, true);
        t.start(100, true);
        t.start(100, true);
        std::fprintf(stderr, "still running\n");
      },
      ::testing::ExitedWithCode(1), "");
  std::vector<std::string> lines;
  std::ifstream in(death_log_path());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Cannot start timer #2 in task ORDERS"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("Out of timers. Refer to the SpecialMaxTimers environment keyword."), std::string::npos)
      << lines[1];
  std::filesystem::remove(death_log_path(), ec);
}

TEST_F(BackgroundTimers, FullTableInteractiveGrowsInstead) {
  env_globals().background_mode = 0;
  SETTINGS_RIG env;
  env.global(env_globals().special_max_timers, 2);
  TIMER_TBL t(&srv());
  for (int n = 0; n < 5; ++n) EXPECT_EQ(t.start(100, false), n);
}

// ---- Waiting -------------------------------------------------------------------

TEST_F(TimerTable, WaitWithoutDispatchYieldsUntilDue) {
  EVENT_REC queued_one;
  event_rec_set(queued_one, 42);
  main().events.event_post(queued_one, 0, false, 0);
  TIMER_TBL t(&main());
  const uint32_t from = g_now;
  g_slice_ms = 7;
  t.wait(100, true, false);
  EXPECT_GE(g_now - from, 100u);
  EXPECT_LT(g_now - from, 107u);
  EXPECT_EQ(main().events.queue_count(), 1);  // nothing fetched
  for (int32_t ms : g_sleeps) EXPECT_EQ(ms, 0);
  EXPECT_FALSE(t.record(0)->in_use);  // the temporary timer is stopped
  EXPECT_TRUE(g_window_timers.empty());
}

// Events that the current level does not enable are fetched as no event
// (code 0) and the wait goes on; the first enabled one ends it.
TEST_F(TimerTable, WaitWithDispatchStopsAtTheFirstRealEvent) {
  const uint16_t level[] = {42, 5, 0};
  main().events.level_push(level);
  for (uint16_t code : {77, 78, 42, 5}) {
    EVENT_REC r;
    event_rec_set(r, code);
    main().events.event_post(r, 0, false, 0);
  }
  TIMER_TBL t(&main());
  t.wait(100000, true, true);
  ASSERT_EQ(main().events.queue_count(), 1);
  EXPECT_EQ(queued(main())[0].code, 5);
  EXPECT_EQ(main().events.current.code, 42);
  EXPECT_FALSE(t.record(0)->in_use);
  EXPECT_EQ(g_killed.size(), 1u);  // its window timer was armed and killed
  main().events.level_pop();
}

TEST_F(BackgroundTimers, WaitInBackgroundSleepsTheDelayWhenTheQueueIsEmpty) {
  SETTINGS_RIG env;
  env.global(env_globals().special_background_delay_action_interval, 30);
  TIMER_TBL t(&srv());
  for (uint16_t code : {77, 78}) {
    EVENT_REC r;
    event_rec_set(r, code);
    srv().events.event_post(r, 0, false, 0);
  }
  const uint32_t from = g_now;
  t.wait(100, false, true);
  EXPECT_GE(g_now - from, 100u);
  // Two rounds with events queued: the first finds one still queued and
  // does not sleep; then 30 ms naps until due.
  EXPECT_EQ(g_sleeps, (std::vector<int32_t>{30, 30, 30, 30}));
  EXPECT_EQ(t.tick_entries_used(), 0);
  EXPECT_EQ(srv().events.queue_count(), 0);
}

}  // namespace
